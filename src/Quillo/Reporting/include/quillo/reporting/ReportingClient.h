#pragma once
// Our client for the reporting service: events with tags, extras and
// attachments, user feedback, transactions, and distribution and gauge
// metrics, each sent as an envelope over HTTPS. Made on the main thread (its
// deliveries run on that thread's event loop); every public member may be
// called from any thread: envelopes are built by the caller and handed to the
// owner thread to be posted. Metrics are batched and sent every few seconds
// (timed by the injected clock), when a batch is full and on flushMetrics();
// metrics still gathered when the client goes away are dropped with it.
#include <QObject>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/reporting/CrashMarker.h"
#include "quillo/reporting/Envelope.h"
#include "quillo/reporting/ReportingAddress.h"
#include "quillo/reporting/ReportingOptions.h"

class QNetworkAccessManager;

namespace quillo::reporting {

struct ReportedError {
    std::string type;  // what kind of failure: the error's domain and code
    std::string value; // its description
};

// What one event carries besides the error; filled by a capture's callback.
struct EventScope {
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::vector<std::filesystem::path> attachments;
};

struct UserFeedback {
    std::string message;
    std::optional<std::string> name;
    std::optional<std::string> email;
    // Who sent it: "custom" for feedback the application sends itself.
    std::string source = "custom";
    std::optional<std::string> associatedEventId;
};

using MetricAttributes = std::map<std::string, std::string>;

class ReportingClient;

// One transaction, or one span nested in a transaction. Safe from any
// thread; finishing twice counts once. A transaction is sent when it finishes
// (when sampled), with every span started under it in its "spans" list; a
// span still open then goes with the transaction's end as its own.
class ClientSpan : public std::enable_shared_from_this<ClientSpan> {
public:
    void setTag(const std::string &key, const std::string &value);
    void setData(const std::string &key, nlohmann::json value);
    void finish();
    // A span nested in this one; none once this span or its transaction has
    // finished.
    std::shared_ptr<ClientSpan> startChild(const std::string &operation, const std::string &description);

    struct Shared;
    // A transaction.
    ClientSpan(std::weak_ptr<Shared> client, std::string name, std::string operation, bool sampled,
               async::WallTime start);
    // A span of `transaction`, nested in the span `parentSpanId`.
    ClientSpan(std::weak_ptr<Shared> client, std::weak_ptr<ClientSpan> transaction, std::string traceId,
               std::string parentSpanId, std::string operation, std::string description, async::WallTime start);

private:
    // The entry of a nested span in its transaction's "spans" list.
    nlohmann::json childJson(async::WallTime transactionEnd);

    std::weak_ptr<Shared> m_client;
    std::mutex m_mutex;
    std::string m_name;
    std::string m_operation;
    std::string m_description;
    bool m_sampled = false;
    async::WallTime m_start;
    std::optional<async::WallTime> m_end;
    std::string m_traceId;
    std::string m_spanId;
    // Nested spans only: their transaction and the span they are nested in.
    std::weak_ptr<ClientSpan> m_transaction;
    std::string m_parentSpanId;
    // A transaction only: every span started under it, in start order.
    std::vector<std::shared_ptr<ClientSpan>> m_children;
    nlohmann::json m_tags = nlohmann::json::object();
    nlohmann::json m_data = nlohmann::json::object();
    bool m_finished = false;
};

class ReportingClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMetricBatchSize = 100;
    static constexpr std::chrono::seconds kMetricFlushInterval{5};

    // Log lines ("[Reporting] ...") arrive on the owner thread.
    using LogSink = std::function<void(const std::string &line)>;

    // `clock` must outlive the client.
    ReportingClient(ReportingOptions options, ReportingAddress address, async::Clock &clock, LogSink log = {},
                    QObject *parent = nullptr);
    ~ReportingClient() override;

    // True from construction until the client is destroyed.
    bool isEnabled() const;
    const ReportingOptions &options() const;

    // The user of every later event; nothing clears it.
    void setUser(const std::optional<std::string> &email);

    // Sends one error event; returns its identifier (32 hex digits).
    std::string captureError(const ReportedError &error, const std::function<void(EventScope &)> &configureScope);
    // Reports the crash of the previous run as a fatal event.
    std::string captureCrash(const PreviousCrash &crash);
    // Reports that the main thread did not answer for `unanswered`.
    std::string captureAppHang(async::Duration unanswered);
    void captureFeedback(const UserFeedback &feedback);

    // A transaction not bound to any scope; sent on finish when sampled.
    std::shared_ptr<ClientSpan> startTransaction(const std::string &name, const std::string &operation);

    void recordDistribution(const std::string &key, double value, const std::string &unit,
                            const MetricAttributes &attributes);
    void recordGauge(const std::string &key, double value, const MetricAttributes &attributes);
    void recordCount(const std::string &key, double value, const MetricAttributes &attributes);
    void flushMetrics();

    // The newest kBreadcrumbLimit breadcrumbs go with every later error event.
    static constexpr std::size_t kBreadcrumbLimit = 100;
    void addBreadcrumb(const std::string &level, const std::string &category, const std::string &message);

Q_SIGNALS:
    // After each answer (HTTP status; 0 when the request failed without one).
    void deliveryFinished(int status);

private:
    void deliver(const QByteArray &body, const std::string &kinds);
    void enqueueMetric(nlohmann::json metric);
    void armMetricTimer();

    std::shared_ptr<ClientSpan::Shared> m_shared;
    std::unique_ptr<QNetworkAccessManager> m_network;
    async::Clock &m_clock;
    LogSink m_log;
    async::TimerId m_metricTimer = async::kNoTimer;

    friend class ClientSpan;
};

} // namespace quillo::reporting
