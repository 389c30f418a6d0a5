/*
 * Builds the text lines that trace one on-device transcription request, from its start through
 * decoding, cache wait and inference to its end or failure. The functions keep no state and only
 * return strings; writing them out is left to the caller. Event lines begin with the event's name
 * and then the tag from requestTag, which ties the lines of one request together.
 */
#include "quillo/inference/transcribe/ondevice/MLXRequestFigures.h"

#include "quillo/bridge/NumberFormat.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"

namespace quillo::inference::transcribe::ondevice::mlxdiag {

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

// The error text goes in unquoted and unescaped, so it may itself hold spaces or equals signs. The
// single MiB at the end is the unit of all three memory figures.
std::string inferFailedLine(const std::string &tag, double elapsed, const std::string &error,
                            const asr::RuntimeMemorySnapshot &memory)
{
    return "infer_failed " + tag + " elapsed=" + seconds(elapsed) + " err=" + error +
           " mlxMem(active/cache/peak)=" + mebibytes(memory.activeBytes) + "/" + mebibytes(memory.cacheBytes) + "/" +
           mebibytes(memory.peakBytes) + "MiB";
}

// Names the model but not the request id, unlike the tagged lines; slowRequestLine can put a
// reason in front of the result.
std::string requestSummary(const std::string &modelId, const RequestFigures &f)
{
    // Both ratios divide processing time by audio length, so they need audio longer than zero, and
    // below 1 means faster than the recording. With 10 s of audio, 2 s in the model and 3 s in
    // total give 0.2 and 0.3.
    const double modelRtf = f.modelSeconds / f.audioSeconds;
    const double e2eRtf = f.total / f.audioSeconds;
    const std::string rtf = formatFixed(modelRtf, 3) + "/" + formatFixed(e2eRtf, 3);
    const std::string idle = secondsOrNil(f.idleSinceLastInfer);
    // Cache wait, inference wall time and idle time each appear under two spellings of the key,
    // filled from the same value; a change to one must be made to its twin.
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

// The total here is the same figure that requestSummary prints as e2e.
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
