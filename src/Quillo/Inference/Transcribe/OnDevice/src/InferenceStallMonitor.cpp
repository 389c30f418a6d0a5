/*
 * Reports at fixed points in time that an inference is still running, so a hung request leaves
 * lines in the log before it ends. Starting a run launches a coroutine that sleeps until each
 * checkpoint and reports on waking. Cancelling, restarting or destroying the monitor ends that run
 * through its cancellation token.
 */
#include "quillo/inference/transcribe/ondevice/InferenceStallMonitor.h"

#include <array>
#include <chrono>

#include "quillo/async/Sleep.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"

namespace quillo::inference::transcribe::ondevice {

namespace {

// Everything by value: the monitor may be gone by the time a cancelled sleep
// resumes this frame.
QCoro::Task<> watch(async::Clock &clock, InferenceStallMonitor::Report report, std::string requestID,
                    std::string modelId, async::MonotonicTime startedAt, async::CancellationToken token)
{
    constexpr std::array<int, 4> kCheckpoints = {2, 5, 10, 15};
    for (int checkpoint : kCheckpoints) {
        // Measured from startedAt, not from the last report, so late wake-ups do not add up:
        // waking at 2.3 s leaves 2.7 s to the 5 s checkpoint.
        const async::Duration wait = startedAt + std::chrono::seconds(checkpoint) - clock.now();
        const auto slept = co_await async::sleepFor(wait, token, clock);
        // The token is asked as well, since a cancellation can arrive after the sleep has run out
        // but before this frame resumes.
        if (slept == async::SleepOutcome::Cancelled || token.isCancelled())
            co_return;
        const double elapsed = std::chrono::duration<double>(clock.now() - startedAt).count();
        report("local-mlx diag infer_in_flight req=" + requestID + " model=" + modelId +
               " elapsed=" + mlxdiag::seconds(elapsed) + " checkpoint=" + std::to_string(checkpoint) + "s");
    }
}

} // namespace

InferenceStallMonitor::InferenceStallMonitor(async::Clock &clock, Report report)
    : m_clock(clock), m_report(std::move(report))
{
}

InferenceStallMonitor::~InferenceStallMonitor()
{
    cancel();
}

void InferenceStallMonitor::start(std::string requestID, std::string modelId, async::MonotonicTime startedAt)
{
    // Ends an earlier run first, so one monitor does not report for two requests.
    cancel();
    m_source.emplace();
    m_run.emplace(watch(m_clock, m_report, std::move(requestID), std::move(modelId), startedAt, m_source->token()));
}

void InferenceStallMonitor::cancel()
{
    // The token fires before its source and the task are dropped, so the sleeping frame leaves
    // without a report. Without a run this does nothing.
    if (m_source)
        m_source->cancel();
    m_source.reset();
    m_run.reset();
}

} // namespace quillo::inference::transcribe::ondevice
