#pragma once
// Where the post-processing pipeline writes its span data and metrics. These
// stand in for the error-reporting client's trace span and metric calls until
// that client exists; the no-op forms are used when reporting is off.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace quillo::postprocessing {

using SpanValue = std::variant<double, std::int64_t, bool, std::string>;

// One trace span of a dictation (the pipeline's child "quillo.postprocess").
class TraceSpan {
public:
    virtual ~TraceSpan() = default;
    virtual void setData(std::string_view key, SpanValue value) = 0;
};

using MetricAttributes = std::map<std::string, std::string>;

class MetricsSink {
public:
    virtual ~MetricsSink() = default;
    // Whether error reporting (and with it metrics) is switched on.
    virtual bool isEnabled() const = 0;
    virtual void count(std::string_view key, std::int64_t value, const MetricAttributes &attributes) = 0;
    // Does nothing when reporting is off or the value is not finite.
    virtual void distributionMs(std::string_view key, double valueMs, const MetricAttributes &attributes) = 0;
};

// Reporting switched off: nothing is recorded.
class DisabledMetricsSink final : public MetricsSink {
public:
    bool isEnabled() const override { return false; }
    void count(std::string_view, std::int64_t, const MetricAttributes &) override {}
    void distributionMs(std::string_view, double, const MetricAttributes &) override {}

    static DisabledMetricsSink &shared();
};

} // namespace quillo::postprocessing
