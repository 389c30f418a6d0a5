#pragma once
// The pieces of the on-device recogniser's diagnostic lines: number formats,
// the language hint it hands the model, the rule that marks a request as slow,
// and the lines of one request built from the figures gathered while it runs.
// Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quillo/asr/RuntimeTuning.h"
#include "quillo/bridge/AudioFormat.h"

namespace quillo::inference::transcribe::ondevice::mlxdiag {

// Seconds with three decimals and an "s": "0.250s".
std::string seconds(double value);
// As seconds(), or "nil" (no unit) when absent.
std::string secondsOrNil(std::optional<double> value);
// Bytes in MiB with three decimals, no unit: "768.000".
std::string mebibytes(std::int64_t bytes);
// "pcm16@16000Hzx1": the encoding's case name, the rate and the channels.
std::string formatDescriptor(const AudioFormat &format);

// "Chinese" for hints that name Chinese, none for no hint or "auto", else "English".
std::optional<std::string> languageHint(const std::optional<std::string> &hint);

// Why a finished request counts as slow ("cache_wait", "short_clip_slow",
// "rtf_high"), or none. `audioSeconds` is already floored.
std::optional<std::string> slowReason(double cacheWaitSeconds, double audioSeconds, double totalSeconds);

// "local-mlx runtime budget applied memory=...MiB cache=...MiB ..." (first use).
std::string budgetAppliedLine(const asr::RuntimeBudgetProfile &budget);
// "local-mlx runtime budget memory=...MiB cache=...MiB wired=...MiB" (every request).
std::string budgetLine(const asr::RuntimeBudgetProfile &budget);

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
