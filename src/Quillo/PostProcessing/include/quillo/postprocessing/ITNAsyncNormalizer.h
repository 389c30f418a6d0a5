#pragma once
// Inverse text normalisation on a worker thread, so a long text never stalls
// the main thread. The result carries scheduleDelayMs (call to start of the
// work) and computeMs (the work itself). Await it from the main thread; the
// coroutine resumes there.
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "quillo/domain/ITN/ITNNormalizer.h"

namespace quillo::postprocessing::ITNAsyncNormalizer {

// With the process's asset search, read when the work starts.
QCoro::Task<domain::ITNNormalizationResult> normalizeAsync(std::string text, std::optional<std::string> language);
QCoro::Task<domain::ITNNormalizationResult> normalizeAsync(std::string text, std::optional<std::string> language,
                                                            domain::ITNAssetSearch search);

} // namespace quillo::postprocessing::ITNAsyncNormalizer
