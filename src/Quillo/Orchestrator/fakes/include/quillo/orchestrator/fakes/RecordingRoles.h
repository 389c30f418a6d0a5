#pragma once
// Stand-ins for the roles the application fills in the model's environment,
// for tests: each records what it was asked, in order, and can be told to fail
// where the role can fail. Main thread only.
#include <map>
#include <optional>
#include <string>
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
    // Recorded while started; answers `eventId`.
    QCoro::Task<std::optional<std::string>> capture(reporting::ReportableError error,
                                                    reporting::ReportCategory category,
                                                    std::optional<std::string> providerName,
                                                    std::optional<std::string> providerModel,
                                                    std::optional<std::string> logFilePath) override;
    void captureFeedback(const reporting::UserFeedback &entry) override { feedback.push_back(entry); }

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

    bool started = false;
    std::optional<std::string> eventId = "event-1";
    std::vector<Capture> captures;
    std::vector<reporting::UserFeedback> feedback;
    std::vector<Metric> metrics;
    std::vector<Breadcrumb> breadcrumbs;
};

} // namespace quillo::orchestrator::fakes
