#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"

#include "quillo/bridge/NumberFormat.h"

namespace quillo::inference::transcribe::ondevice::mlxdiag {

namespace {

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const char *caseName(AudioEncoding encoding)
{
    switch (encoding) {
    case AudioEncoding::pcm16:
        return "pcm16";
    case AudioEncoding::pcmFloat:
        return "pcmFloat";
    case AudioEncoding::opus:
        return "opus";
    case AudioEncoding::mp3:
        return "mp3";
    case AudioEncoding::wav:
        return "wav";
    case AudioEncoding::flac:
        return "flac";
    case AudioEncoding::m4a:
        return "m4a";
    case AudioEncoding::caf:
        return "caf";
    }
    return "wav";
}

} // namespace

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

std::optional<std::string> languageHint(const std::optional<std::string> &hint)
{
    if (!hint || hint->empty())
        return std::nullopt;
    const std::string lower = lowerAscii(*hint);
    if (lower == "auto")
        return std::nullopt;
    if (lower.starts_with("zh") || lower.find("chinese") != std::string::npos ||
        hint->find("\xE4\xB8\xAD\xE6\x96\x87") != std::string::npos) // 中文
        return "Chinese";
    return "English";
}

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

std::string requestTag(const std::string &requestId, const std::string &modelId)
{
    return "req=" + requestId + " model=" + modelId;
}

std::string requestStartLine(const std::string &tag, std::int64_t bytes, const AudioFormat &format,
                             std::optional<double> idleSinceLastInfer)
{
    return "request_start " + tag + " bytes=" + std::to_string(bytes) + " format=" + formatDescriptor(format) +
           " idleSinceLastInfer=" + secondsOrNil(idleSinceLastInfer);
}

std::string decodeDoneLine(const std::string &tag, std::size_t samples, double decodeWall)
{
    return "decode_done " + tag + " samples=" + std::to_string(samples) + " decodeWall=" + seconds(decodeWall);
}

std::string cacheReadyLine(const std::string &tag, double cacheWait)
{
    return "cache_ready " + tag + " cacheWait=" + seconds(cacheWait);
}

std::string inferStartLine(const std::string &tag)
{
    return "infer_start " + tag;
}

std::string inferFailedLine(const std::string &tag, double elapsed, const std::string &error,
                            const asr::RuntimeMemorySnapshot &memory)
{
    return "infer_failed " + tag + " elapsed=" + seconds(elapsed) + " err=" + error +
           " mlxMem(active/cache/peak)=" + mebibytes(memory.activeBytes) + "/" + mebibytes(memory.cacheBytes) + "/" +
           mebibytes(memory.peakBytes) + "MiB";
}

std::string requestSummary(const std::string &modelId, const RequestFigures &f)
{
    const double modelRtf = f.modelSeconds / f.audioSeconds;
    const double e2eRtf = f.total / f.audioSeconds;
    const std::string rtf = formatFixed(modelRtf, 3) + "/" + formatFixed(e2eRtf, 3);
    const std::string idle = secondsOrNil(f.idleSinceLastInfer);
    return "model=" + modelId + " audio=" + seconds(f.audioSeconds) + " infer=" + seconds(f.modelSeconds) +
           " e2e=" + seconds(f.total) + " decode=" + seconds(f.decodeWall) + " cacheWait=" + seconds(f.cacheWait) +
           " cache_wait=" + seconds(f.cacheWait) + " inferWall=" + seconds(f.inferWall) +
           " infer_wall=" + seconds(f.inferWall) + " rtf(model/e2e)=" + rtf + " idleSinceLastInfer=" + idle +
           " idle_since_last_infer=" + idle + " budget(mem/cache/wired)=" + mebibytes(f.budget.memoryLimitBytes) +
           "/" + mebibytes(f.budget.cacheLimitBytes) + "/" + mebibytes(f.budget.wiredLimitBytes) + "MiB" +
           " mlxMem(active/cache start->end)=" + mebibytes(f.memoryAtStart.activeBytes) + "/" +
           mebibytes(f.memoryAtStart.cacheBytes) + "->" + mebibytes(f.memoryAtEnd.activeBytes) + "/" +
           mebibytes(f.memoryAtEnd.cacheBytes) + "MiB chars=" + std::to_string(f.characters);
}

std::string requestDoneLine(const std::string &tag, const RequestFigures &f)
{
    return "request_done " + tag + " decodeWall=" + seconds(f.decodeWall) + " cacheWait=" + seconds(f.cacheWait) +
           " inferWall=" + seconds(f.inferWall) + " total=" + seconds(f.total) +
           " chars=" + std::to_string(f.characters);
}

std::string slowRequestLine(const std::string &reason, const std::string &summary)
{
    return "local-mlx slow(" + reason + ") " + summary;
}

} // namespace quillo::inference::transcribe::ondevice::mlxdiag
