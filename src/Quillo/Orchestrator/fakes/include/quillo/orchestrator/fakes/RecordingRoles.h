#pragma once
// Stand-ins for the roles the application fills in the model's environment,
// for tests: each records what it was asked, in order, and can be told to fail
// where the role can fail. Main thread only.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillo/orchestrator/ControlPlaneApplying.h"
#include "quillo/orchestrator/LaunchAtLoginControlling.h"
#include "quillo/orchestrator/MainUIRouting.h"
#include "quillo/reporting/ErrorReporting.h"

namespace quillo::orchestrator::fakes {

class RecordingMainUIRouter final : public MainUIRouting {
public:
    void open(app::MainUIRoute route) override { routes.push_back(route); }

    std::vector<app::MainUIRoute> routes;
};

class RecordingLaunchAtLoginController final : public LaunchAtLoginControlling {
public:
    Result<void, std::string> sync(bool enabled) override;

    std::vector<bool> calls;
    // Returned by every call while set.
    std::optional<std::string> failure;
};

class RecordingControlPlane final : public ControlPlaneApplying {
public:
    void apply(const Config &config) override { configs.push_back(config); }

    std::vector<Config> configs;
};

// A span of a recorded trace: its data in the order it was set, its tags, its
// finishes and the spans started under it.
class RecordingTraceSpan final : public core::TranscriptionTraceSpan {
public:
    RecordingTraceSpan(std::string spanName, std::string spanOperation)
        : name(std::move(spanName)), operation(std::move(spanOperation))
    {
    }
    void setData(const std::string &key, core::SpanValue value) override
    {
        dataOrder.emplace_back(key, value);
        data[key] = std::move(value);
    }
    void setTag(const std::string &key, const std::string &value) override { tags[key] = value; }
    void finish() override { ++finishes; }
    std::shared_ptr<core::TranscriptionTraceSpan> startChild(const std::string &childOperation,
                                                             const std::string &childDescription) override
    {
        auto child = std::make_shared<RecordingTraceSpan>(childDescription, childOperation);
        children.push_back(child);
        return child;
    }
    // The keys in the order they were first set.
    std::vector<std::string> dataKeys() const
    {
        std::vector<std::string> keys;
        for (const auto &[key, value] : dataOrder)
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        return keys;
    }
    // The first child with the operation; null when none.
    std::shared_ptr<RecordingTraceSpan> child(const std::string &childOperation) const
    {
        for (const auto &c : children)
            if (c->operation == childOperation)
                return c;
        return nullptr;
    }

    // The trace's name for a root span, the description for a child.
    std::string name;
    std::string operation;
    std::map<std::string, core::SpanValue> data;
    std::vector<std::pair<std::string, core::SpanValue>> dataOrder;
    std::map<std::string, std::string> tags;
    int finishes = 0;
    std::vector<std::shared_ptr<RecordingTraceSpan>> children;
};

class RecordingErrorReporting final : public reporting::ErrorReporting {
public:
    struct Metric {
        std::string kind; // "count", "distribution" or "gauge"
        std::string key;
        double value = 0;
        Attributes attributes;
        friend bool operator==(const Metric &, const Metric &) = default;
    };
    struct Breadcrumb {
        std::string level;
        std::string category;
        std::string message;
        friend bool operator==(const Breadcrumb &, const Breadcrumb &) = default;
    };

    struct Capture {
        reporting::ReportableError error;
        reporting::ReportCategory category = reporting::ReportCategory::other;
        std::optional<std::string> providerName;
        std::optional<std::string> providerModel;
        std::optional<std::string> logFilePath;
    };

    bool isStarted() const override { return started; }
    std::optional<std::string> crashedEventIdString() const override { return crashedEventId; }
    // Recorded while started; answers `eventId`.
    QCoro::Task<std::optional<std::string>> capture(reporting::ReportableError error,
                                                    reporting::ReportCategory category,
                                                    std::optional<std::string> providerName,
                                                    std::optional<std::string> providerModel,
                                                    std::optional<std::string> logFilePath) override;
    void captureFeedback(const reporting::UserFeedback &entry) override { feedback.push_back(entry); }
    // Recorded while started, with the tags and data it began with; none otherwise.
    std::shared_ptr<core::TranscriptionTraceSpan> startTrace(const std::string &name, const std::string &operation,
                                                             const std::map<std::string, std::string> &tags,
                                                             const std::map<std::string, core::SpanValue> &data) override
    {
        if (!started)
            return nullptr;
        auto span = std::make_shared<RecordingTraceSpan>(name, operation);
        span->tags = tags;
        for (const auto &[key, value] : data)
            span->setData(key, value);
        traces.push_back(span);
        return span;
    }

    void metricDistributionMs(const std::string &key, double valueMs, const Attributes &attributes) override
    {
        metrics.push_back({"distribution", key, valueMs, attributes});
    }
    void metricGauge(const std::string &key, double value, const Attributes &attributes) override
    {
        metrics.push_back({"gauge", key, value, attributes});
    }
    void metricCount(const std::string &key, double value, const Attributes &attributes) override
    {
        metrics.push_back({"count", key, value, attributes});
    }
    void addBreadcrumb(const std::string &level, const std::string &category, const std::string &message) override
    {
        breadcrumbs.push_back({level, category, message});
    }

    // The recorded metrics of one key, oldest first.
    std::vector<Metric> metricsNamed(const std::string &key) const
    {
        std::vector<Metric> out;
        for (const auto &metric : metrics)
            if (metric.key == key)
                out.push_back(metric);
        return out;
    }

    bool started = false;
    std::optional<std::string> eventId = "event-1";
    // The crash report of the previous run; none: it did not crash.
    std::optional<std::string> crashedEventId;
    std::vector<Capture> captures;
    std::vector<reporting::UserFeedback> feedback;
    std::vector<Metric> metrics;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<std::shared_ptr<RecordingTraceSpan>> traces;
};

} // namespace quillo::orchestrator::fakes
