#pragma once
// Error reporting as the dictation model uses it: failure reports, user
// feedback tied to a report, performance traces, metrics and breadcrumbs. SentryIntegration
// implements it (each call is dropped while reporting is not running); tests
// substitute a recorder. Main thread.
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Error.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/core/TranscriptionSession.h"
#include "quillo/reporting/ReportingClient.h"

namespace quillo::reporting {

// The area of a reported failure; its tag value is the case name.
enum class ReportCategory { transcription, warmup, recording, download, network, other };
std::string_view tagValue(ReportCategory category);

// A failure as it is reported: "<domain> (<code>)" and its description.
struct ReportableError {
    std::string domain;
    int code = 0;
    std::string description;

    static ReportableError from(const async::Error &error);
    // Domain "InferenceError", the kind's position as the code, the fixed description.
    static ReportableError from(const InferenceError &error);
};

class ErrorReporting {
public:
    using Attributes = std::map<std::string, std::string>;

    virtual ~ErrorReporting() = default;

    // Whether reports are sent at all.
    virtual bool isStarted() const = 0;
    // The identifier of the crash report recorded for the previous run;
    // nothing when that run did not crash (or no crash detection runs).
    virtual std::optional<std::string> crashedEventIdString() const { return std::nullopt; }
    // The identifier of the reported event, or nothing when nothing was sent.
    virtual QCoro::Task<std::optional<std::string>> capture(ReportableError error, ReportCategory category,
                                                            std::optional<std::string> providerName,
                                                            std::optional<std::string> providerModel,
                                                            std::optional<std::string> logFilePath) = 0;
    // Dropped while reporting is not running.
    virtual void captureFeedback(const UserFeedback &feedback) = 0;

    // The root span of a new performance trace, with its tags and first data;
    // none where traces are not kept or reporting is not running.
    virtual std::shared_ptr<core::TranscriptionTraceSpan> startTrace(
        const std::string & /*name*/, const std::string & /*operation*/,
        const std::map<std::string, std::string> & /*tags*/,
        const std::map<std::string, core::SpanValue> & /*data*/)
    {
        return nullptr;
    }

    virtual void metricDistributionMs(const std::string &key, double valueMs, const Attributes &attributes) = 0;
    virtual void metricGauge(const std::string &key, double value, const Attributes &attributes) = 0;
    virtual void metricCount(const std::string &key, double value, const Attributes &attributes) = 0;
    virtual void addBreadcrumb(const std::string &level, const std::string &category, const std::string &message) = 0;
};

} // namespace quillo::reporting
