#pragma once
// The metrics and breadcrumbs of error reporting as the dictation model sends
// them. SentryIntegration implements it (each call is dropped while reporting
// is not running); tests substitute a recorder. Main thread.
#include <map>
#include <string>

namespace quillo::reporting {

class ErrorReporting {
public:
    using Attributes = std::map<std::string, std::string>;

    virtual ~ErrorReporting() = default;

    virtual void metricDistributionMs(const std::string &key, double valueMs, const Attributes &attributes) = 0;
    virtual void metricGauge(const std::string &key, double value, const Attributes &attributes) = 0;
    virtual void metricCount(const std::string &key, double value, const Attributes &attributes) = 0;
    virtual void addBreadcrumb(const std::string &level, const std::string &category, const std::string &message) = 0;
};

} // namespace quillo::reporting
