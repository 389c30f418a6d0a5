#pragma once
// Where the on-device recogniser records its metrics: the error-reporting
// service's gauge and millisecond distribution. Either function may be empty
// (reporting off); neither can fail a request. Main thread.
#include <functional>
#include <string>

#include "quillo/core/TranscriptionSession.h"

namespace quillo::inference::transcribe::ondevice {

struct OnDeviceMetricsSink {
    std::function<void(std::string key, double value, core::MetricAttributes attributes)> metricGauge;
    std::function<void(std::string key, double valueMs, core::MetricAttributes attributes)> metricDistributionMs;
};

} // namespace quillo::inference::transcribe::ondevice
