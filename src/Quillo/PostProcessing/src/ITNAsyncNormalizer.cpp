/*
 * Runs the normaliser on Qt's global thread pool and hands its result back through a coroutine.
 * The two-argument form supplies the process's asset search and awaits the other. Text, language
 * and search move into the job, which so depends on no caller data.
 */
#include "quillo/postprocessing/ITNAsyncNormalizer.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <chrono>

namespace quillo::postprocessing::ITNAsyncNormalizer {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The worker takes both readings itself, so waiting to resume the coroutine counts in neither
// duration.
struct Timed {
    domain::ITNNormalizationResult result;
    Clock::time_point started;
    Clock::time_point finished;
};

} // namespace

QCoro::Task<domain::ITNNormalizationResult> normalizeAsync(std::string text, std::optional<std::string> language)
{
    co_return co_await normalizeAsync(std::move(text), std::move(language), domain::ITNAssetSearch::process());
}

QCoro::Task<domain::ITNNormalizationResult> normalizeAsync(std::string text, std::optional<std::string> language,
                                                            domain::ITNAssetSearch search)
{
    const auto called = Clock::now();
    // The transducers serialise themselves behind one lock; the pool only
    // keeps the work off the caller's thread.
    QFuture<Timed> future = QtConcurrent::run(QThreadPool::globalInstance(), [text = std::move(text),
                                                                              language = std::move(language),
                                                                              search = std::move(search)] {
        Timed timed;
        timed.started = Clock::now();
        timed.result = domain::ITNNormalizer::normalize(text, language, search);
        timed.finished = Clock::now();
        return timed;
    });
    Timed timed = co_await future;
    // Called at 0 ms, started at 3 and finished at 10 gives a delay of 3 and a compute time of 7.
    timed.result.scheduleDelayMs = milliseconds(timed.started - called);
    timed.result.computeMs = milliseconds(timed.finished - timed.started);
    co_return std::move(timed.result);
}

} // namespace quillo::postprocessing::ITNAsyncNormalizer
