/*
 * Turns budgets, durations and formats into the text of log lines, and makes two small decisions:
 * which language hint the model gets, and whether a finished request counts as slow. The functions
 * work on their arguments alone and keep no state between calls.
 */
#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/NumberFormat.h"

namespace quillo::inference::transcribe::ondevice::mlxdiag {

std::string seconds(double value)
{
    return formatFixed(value, 3) + "s";
}

std::string secondsOrNil(std::optional<double> value)
{
    return value ? seconds(*value) : std::string("nil");
}

std::string mebibytes(std::int64_t bytes)
{
    return formatFixed(static_cast<double>(bytes) / static_cast<double>(asr::kMiB), 3);
}

std::string formatDescriptor(const AudioFormat &format)
{
    return std::string(caseName(format.encoding)) + "@" + std::to_string(format.sampleRate) + "Hzx" +
           std::to_string(format.channels);
}

// Narrows a language setting to two hints or none. An empty value and "auto" in any case give
// none, "zh-Hans" gives Chinese, and whatever is left, such as "en-US", gives English.
std::optional<std::string> languageHint(const std::optional<std::string> &hint)
{
    if (!hint || hint->empty())
        return std::nullopt;
    const std::string lower = ascii::lowered(*hint);
    if (lower == "auto")
        return std::nullopt;
    if (lower.starts_with("zh") || lower.find("chinese") != std::string::npos ||
        hint->find("\xE4\xB8\xAD\xE6\x96\x87") != std::string::npos) // 中文
        return "Chinese";
    return "English";
}

// The first test that matches names the reason, so a long cache wait hides the others. Clips up to
// 1.2 s are judged by total time alone: 0.9 s spent on a 1 s clip is not slow despite its ratio of
// 0.9. Longer clips are slow by ratio or by total: 3 s for 4 s of audio gives 0.75, and 2.3 s for
// 10 s passes the 2.2 s limit.
std::optional<std::string> slowReason(double cacheWaitSeconds, double audioSeconds, double totalSeconds)
{
    if (cacheWaitSeconds >= 0.8)
        return "cache_wait";
    if (audioSeconds <= 1.2)
        return totalSeconds >= 1.0 ? std::optional<std::string>("short_clip_slow") : std::nullopt;
    if (totalSeconds / audioSeconds >= 0.75 || totalSeconds >= 2.2)
        return "rtf_high";
    return std::nullopt;
}

std::string budgetAppliedLine(const asr::RuntimeBudgetProfile &budget)
{
    return "local-mlx runtime budget applied memory=" + mebibytes(budget.memoryLimitBytes) +
           "MiB cache=" + mebibytes(budget.cacheLimitBytes) + "MiB wired=" + mebibytes(budget.wiredLimitBytes) +
           "MiB recommendedWS=" + mebibytes(budget.recommendedWorkingSetBytes) +
           "MiB physicalMem=" + mebibytes(budget.physicalMemoryBytes) + "MiB";
}

std::string budgetLine(const asr::RuntimeBudgetProfile &budget)
{
    return "local-mlx runtime budget memory=" + mebibytes(budget.memoryLimitBytes) +
           "MiB cache=" + mebibytes(budget.cacheLimitBytes) + "MiB wired=" + mebibytes(budget.wiredLimitBytes) + "MiB";
}

} // namespace quillo::inference::transcribe::ondevice::mlxdiag
