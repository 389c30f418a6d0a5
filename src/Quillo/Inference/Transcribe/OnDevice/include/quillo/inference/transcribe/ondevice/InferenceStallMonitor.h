#pragma once
// Reports an inference that is still running 2, 5, 10 and 15 seconds after it
// started, one line per checkpoint, then stops; cancel() (or destruction) ends
// it at once and silently. Main thread; sleeps on the given clock.
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"

namespace quillo::inference::transcribe::ondevice {

class InferenceStallMonitor {
public:
    // Receives "local-mlx diag infer_in_flight req=... model=... elapsed=...s checkpoint=...s".
    using Report = std::function<void(const std::string &line)>;

    // `clock` must outlive the monitor's run.
    InferenceStallMonitor(async::Clock &clock, Report report);
    InferenceStallMonitor(const InferenceStallMonitor &) = delete;
    InferenceStallMonitor &operator=(const InferenceStallMonitor &) = delete;
    ~InferenceStallMonitor();

    void start(std::string requestID, std::string modelId, async::MonotonicTime startedAt);
    void cancel();

private:
    async::Clock &m_clock;
    Report m_report;
    std::optional<async::CancellationSource> m_source;
    std::optional<QCoro::Task<>> m_run;
};

} // namespace quillo::inference::transcribe::ondevice
