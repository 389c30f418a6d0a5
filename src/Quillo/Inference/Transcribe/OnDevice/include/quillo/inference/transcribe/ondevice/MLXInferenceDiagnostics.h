#pragma once
// The pieces of the on-device recogniser's diagnostic lines: number formats,
// the language hint it hands the model, and the rule that marks a request as
// slow. Pure functions; any thread.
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

} // namespace quillo::inference::transcribe::ondevice::mlxdiag
