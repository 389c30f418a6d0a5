#pragma once
// What one on-device request measured while it ran, and its diagnostic lines
// built from those figures. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quillo/asr/RuntimeTuning.h"
#include "quillo/bridge/AudioFormat.h"

namespace quillo::inference::transcribe::ondevice::mlxdiag {

// What one request measured, in seconds unless named otherwise.
struct RequestFigures {
    std::optional<double> idleSinceLastInfer; // none before the first success
    double decodeWall = 0;
    double cacheWait = 0;
    double inferWall = 0;
    double total = 0;        // from the request's start to the end of the inference
    double audioSeconds = 0; // floored at one microsecond
    double modelSeconds = 0; // the model's own processing time
    asr::RuntimeBudgetProfile budget;
    asr::RuntimeMemorySnapshot memoryAtStart;
    asr::RuntimeMemorySnapshot memoryAtEnd;
    std::size_t characters = 0; // grapheme clusters of the text
};

// "req=<id> model=<model>", which every line of one request carries.
std::string requestTag(const std::string &requestId, const std::string &modelId);
std::string requestStartLine(const std::string &tag, std::int64_t bytes, const AudioFormat &format,
                             std::optional<double> idleSinceLastInfer);
std::string decodeDoneLine(const std::string &tag, std::size_t samples, double decodeWall);
std::string cacheReadyLine(const std::string &tag, double cacheWait);
std::string inferStartLine(const std::string &tag);
std::string inferFailedLine(const std::string &tag, double elapsed, const std::string &error,
                            const asr::RuntimeMemorySnapshot &memory);
// "model=... audio=... infer=... e2e=... chars=...": the summary that the trace
// and the slow-request line carry.
std::string requestSummary(const std::string &modelId, const RequestFigures &figures);
std::string requestDoneLine(const std::string &tag, const RequestFigures &figures);
// "local-mlx slow(<reason>) <summary>".
std::string slowRequestLine(const std::string &reason, const std::string &summary);

} // namespace quillo::inference::transcribe::ondevice::mlxdiag
