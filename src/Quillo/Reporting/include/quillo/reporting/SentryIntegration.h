#pragma once
// Error reporting and metrics for the rest of the application. Nothing is
// started, sent or recorded unless a reporting address is configured (see
// ReportingOptions); then startIfConfigured() starts the client once for the
// life of the process, with crash-in-previous-run detection and, when
// enabled, the app-hang watchdog. capture() reports a failure with the
// category and provider tags, the machine summary as "sys." extras and the
// day's log file; startTrace() and the two metric calls go to the client
// while it is enabled. Made, started and captured from on the main thread;
// startTrace(), the spans and the metric calls are safe from any thread.
#include <qcoro/qcorotask.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"
#include "quillo/async/Error.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/core/TranscriptionSession.h"
#include "quillo/reporting/AppHangWatchdog.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/reporting/ReportingClient.h"
#include "quillo/reporting/ReportingOptions.h"

namespace quillo::reporting {

class SentryIntegration final : public ErrorReporting {
public:
    // A span of a performance trace; does nothing once finished or when the
    // client had no transaction to give.
    class TraceSpan final : public core::TranscriptionTraceSpan {
    public:
        explicit TraceSpan(std::shared_ptr<ClientSpan> span) : m_span(std::move(span)) {}
        void setData(const std::string &key, core::SpanValue value) override;
        void setTag(const std::string &key, const std::string &value) override;
        void finish() override;
        std::shared_ptr<core::TranscriptionTraceSpan> startChild(const std::string &operation,
                                                                 const std::string &description) override;

    private:
        std::mutex m_mutex;
        std::shared_ptr<ClientSpan> m_span;
    };

    struct Environment {
        paths::EnvLookup env;
        ApplicationInfo info;
        // Where a crash leaves its marker; empty: no crash detection.
        std::filesystem::path crashMarkerFile;
        // The system clock when null; must outlive the integration.
        async::Clock *clock = nullptr;
        // The machine summary sent as "sys." extras.
        std::function<std::map<std::string, std::string>()> systemSnapshot;
        // "[Reporting] ..." lines, on the main thread.
        ReportingClient::LogSink log;
    };

    // The running process: its environment, the information file beside the
    // executable, the crash marker in the data folder, the system clock and
    // the diagnostics report's machine summary.
    static Environment processEnvironment();

    explicit SentryIntegration(Environment environment);
    ~SentryIntegration() override;
    SentryIntegration(const SentryIntegration &) = delete;
    SentryIntegration &operator=(const SentryIntegration &) = delete;

    // Starts the client when an address is configured (once; later calls do
    // nothing). `reportEmail` is the user's address for problem reports.
    void startIfConfigured(const std::string &reportEmail);
    // Sets the user (an address that is not blank, exactly as given) or clears it.
    void setUserEmail(const std::optional<std::string> &email);

    // The identifier of the reported event, or nothing when not started.
    QCoro::Task<std::optional<std::string>> capture(ReportableError error, ReportCategory category,
                                                    std::optional<std::string> providerName,
                                                    std::optional<std::string> providerModel,
                                                    std::optional<std::string> logFilePath) override;
    // Dropped unless running. Main thread.
    void captureFeedback(const UserFeedback &feedback) override;

    using TraceData = std::map<std::string, core::SpanValue>;
    // Nothing while the client is not running.
    std::shared_ptr<core::TranscriptionTraceSpan> startTrace(const std::string &name, const std::string &operation,
                                                             const std::map<std::string, std::string> &tags,
                                                             const TraceData &data) override;

    // Dropped unless running, finite and not negative.
    void metricDistributionMs(const std::string &key, double valueMs, const MetricAttributes &attributes) override;
    // Dropped unless running and finite.
    void metricGauge(const std::string &key, double value, const MetricAttributes &attributes) override;
    // Dropped unless running and finite.
    void metricCount(const std::string &key, double value, const MetricAttributes &attributes) override;
    // Kept for the next error reports; dropped unless running. Main thread.
    void addBreadcrumb(const std::string &level, const std::string &category, const std::string &message) override;

    bool isStarted() const override { return m_isStarted; }
    std::optional<std::string> crashedEventIdString() const override { return m_crashedEventIdString; }
    // For the senders of user feedback; null until started.
    ReportingClient *client() const { return m_client.get(); }

private:
    Environment m_environment;
    std::unique_ptr<ReportingClient> m_client;
    std::atomic<ReportingClient *> m_runningClient{nullptr};
    std::unique_ptr<AppHangWatchdog> m_watchdog;
    bool m_installedCrashHandlers = false;
    bool m_isStarted = false;
    std::optional<std::string> m_crashedEventIdString;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillo::reporting
