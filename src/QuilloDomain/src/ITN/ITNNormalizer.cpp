/*
 * Sends text through two libfst transducers, a tagger and a verbaliser, with a reordering of the
 * tokens in between. The public normalize first sorts out blank text, unsuitable languages and
 * missing assets; runITN then cuts the text at sentence delimiters and passes the pieces to one
 * LibfstRuntime shared by the process. That runtime keeps the loaded transducers between calls, so
 * runITN holds a mutex for the whole text. When text is skipped or fails, the result carries the
 * input unchanged and a status that says why.
 */
#include "quillo/domain/ITN/ITNNormalizer.h"

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/domain/ITN/ITNTokenParser.h"

#include <libfst/c-api.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace quillo::domain::ITNNormalizer {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Elapsed time of the four steps of one pass through one transducer.
struct StageMetrics {
    double compileMs = 0;
    double composeMs = 0;
    double projectMs = 0;
    double printMs = 0;
};

struct StageOutput {
    std::string text;
    StageMetrics metrics;
};

constexpr std::uint32_t kInitialPrintBuffer = 512;
constexpr std::uint32_t kMaxPrintBuffer = 1u << 20; // 1 MiB, the twelfth attempt

// Prints a linear result; the buffer doubles from 512 bytes up to 1 MiB. The
// library answers -1 alike for "too long" and "not a string", so a result
// without a path costs every attempt.
std::optional<std::string> printOutputString(std::uint32_t handle)
{
    for (std::uint32_t capacity = kInitialPrintBuffer; capacity <= kMaxPrintBuffer; capacity *= 2) {
        std::string buffer(capacity, '\0');
        const std::int32_t n = fst_print_output_string(handle, reinterpret_cast<std::uint8_t *>(buffer.data()), capacity);
        if (n >= 0) {
            // Cuts off the zero bytes left behind the n printed ones.
            buffer.resize(static_cast<std::size_t>(n));
            // Invalid sequences become U+FFFD.
            return unicode::toUtf8(unicode::toUtf32(buffer));
        }
    }
    return std::nullopt;
}

// One pass through one transducer: the text is compiled into an automaton, composed with `frozen`,
// projected and printed. The two handles made here are freed before each return; `frozen` stays
// with the caller.
std::optional<StageOutput> composeAndExtract(std::string_view text, std::uint32_t frozen)
{
    StageOutput out;
    auto started = Clock::now();
    const std::int32_t compiled =
        fst_compile_string(reinterpret_cast<const std::uint8_t *>(text.data()), static_cast<std::uint32_t>(text.size()));
    out.metrics.compileMs = millisecondsSince(started);
    // Negative means failure, so the sign has to be tested before the value is cast to an unsigned
    // handle.
    if (compiled < 0)
        return std::nullopt;

    started = Clock::now();
    const std::int32_t path = fst_compose_frozen_shortest_path(static_cast<std::uint32_t>(compiled), frozen, 1);
    out.metrics.composeMs = millisecondsSince(started);
    if (path < 0) {
        fst_mutable_free(static_cast<std::uint32_t>(compiled));
        return std::nullopt;
    }

    started = Clock::now();
    fst_project(static_cast<std::uint32_t>(path), 1);
    out.metrics.projectMs = millisecondsSince(started);

    started = Clock::now();
    auto printed = printOutputString(static_cast<std::uint32_t>(path));
    out.metrics.printMs = millisecondsSince(started);

    // Freed before `printed` is tested, so a failed print leaves no handle behind.
    fst_mutable_free(static_cast<std::uint32_t>(path));
    fst_mutable_free(static_cast<std::uint32_t>(compiled));
    if (!printed)
        return std::nullopt;
    out.text = std::move(*printed);
    return out;
}

// The two loaded transducers, used only under runtimeLock(). Either both
// handles and the key are set, or none of them.
class LibfstRuntime {
public:
    // Loads the transducers on first use and again when either path changes; otherwise the loaded
    // pair is reused. The key is made of the paths alone, not of the files' contents. The caller
    // must hold runtimeLock().
    std::optional<ITNNormalizationResult> normalize(const ITNAssetPaths &paths, std::string_view text)
    {
        const auto started = Clock::now();
        const std::string key = paths.tagger.string() + "|" + paths.verbalizer.string();
        // An empty optional is unequal to any string, so the very first call loads too.
        if (m_contextKey != key) {
            // The old pair goes before the new one is loaded, so two pairs are never held at once.
            // If loading then fails nothing is left set, and the next call tries again.
            releaseContext();
            const std::int32_t tagger = fst_load(paths.tagger.c_str());
            // Skips the second load when the first has failed.
            const std::int32_t verbalizer = tagger >= 0 ? fst_load(paths.verbalizer.c_str()) : -1;
            if (tagger < 0 || verbalizer < 0) {
                // The tagger is not yet in a member at this point, so releaseContext would not
                // free it later.
                if (tagger >= 0)
                    fst_free(static_cast<std::uint32_t>(tagger));
                return std::nullopt;
            }
            m_tagger = static_cast<std::uint32_t>(tagger);
            m_verbalizer = static_cast<std::uint32_t>(verbalizer);
            m_contextKey = key;
        }

        const auto tagged = composeAndExtract(text, *m_tagger);
        if (!tagged)
            return std::nullopt;
        // The verbaliser reads the tagger's tokens in the order that reorder gives them, so this
        // step must stay between the two passes.
        const std::string reordered = ITNTokenParser::reorder(tagged->text);
        const auto verbalised = composeAndExtract(reordered, *m_verbalizer);
        if (!verbalised)
            return std::nullopt;

        ITNNormalizationResult result;
        result.text = unicode::trimmed(verbalised->text);
        // Blank output is replaced by the input, and the result still counts as applied.
        if (result.text.empty())
            result.text = std::string(text);
        result.status = ITNStatus::applied;

        // Describes this call as a single segment; runITN counts anew for longer texts. Compile,
        // project and print times add up both passes, while composition is kept apart as taggerMs
        // and verbalizerMs. nativeMs covers the whole call, including any loading.
        ITNDiagnostics d;
        d.inputChars = unicode::graphemeCount(text);
        d.outputChars = unicode::graphemeCount(result.text);
        d.segmentTotal = 1;
        d.segmentNormalized = 1;
        d.segmentFailed = 0;
        d.compileMs = tagged->metrics.compileMs + verbalised->metrics.compileMs;
        d.taggerMs = tagged->metrics.composeMs;
        d.projectMs = tagged->metrics.projectMs + verbalised->metrics.projectMs;
        d.verbalizerMs = verbalised->metrics.composeMs;
        d.printMs = tagged->metrics.printMs + verbalised->metrics.printMs;
        d.nativeMs = millisecondsSince(started);
        result.diagnostics = d;
        return result;
    }

private:
    // Clears handles and key together, so that the key never names transducers that have been
    // freed. Does nothing harmful when none are loaded.
    void releaseContext()
    {
        if (m_tagger)
            fst_free(*m_tagger);
        if (m_verbalizer)
            fst_free(*m_verbalizer);
        m_tagger.reset();
        m_verbalizer.reset();
        m_contextKey.reset();
    }

    std::optional<std::uint32_t> m_tagger;
    std::optional<std::uint32_t> m_verbalizer;
    std::optional<std::string> m_contextKey;
};

std::mutex &runtimeLock()
{
    // A local static is initialised once, even when several threads arrive together.
    static std::mutex lock;
    return lock;
}

LibfstRuntime &runtime()
{
    // Never destroyed: a normalisation on another thread may outlive static
    // destruction at exit.
    static auto *instance = new LibfstRuntime;
    return *instance;
}

// Runs every segment under the one lock. Nothing when a single-segment text
// fails, or when every segment of a longer text that reached the transducers
// failed (reporting that as applied would claim work that never happened).
std::optional<ITNNormalizationResult> runITN(std::string_view text, const ITNAssetPaths &paths)
{
    // Held for the whole text: texts from several threads run one after another, and no other call
    // can switch the transducers between two segments.
    const std::lock_guard guard(runtimeLock());
    const auto segments = splitBySentenceBoundary(text);
    // Text without a delimiter is one segment, so its own diagnostics already describe the whole.
    if (segments.size() < 2)
        return runtime().normalize(paths, text);

    std::string output;
    ITNDiagnostics sum;
    sum.segmentTotal = segments.size();
    for (const ITNTextSegment &segment : segments) {
        // Passed through and counted neither as normalised nor as failed. "一。二" has a segmentTotal
        // of 3 but at most 2 normalised.
        if (segment.isDelimiter || unicode::isBlank(segment.text)) {
            output += segment.text;
            continue;
        }
        const auto one = runtime().normalize(paths, segment.text);
        // A failed segment keeps its original text and the others go on.
        if (!one) {
            output += segment.text;
            ++sum.segmentFailed;
            continue;
        }
        output += one->text;
        ++sum.segmentNormalized;
        // normalize sets the diagnostics on each successful return, so the dereference holds.
        const ITNDiagnostics &d = *one->diagnostics;
        sum.compileMs += d.compileMs;
        sum.taggerMs += d.taggerMs;
        sum.projectMs += d.projectMs;
        sum.verbalizerMs += d.verbalizerMs;
        sum.printMs += d.printMs;
        sum.nativeMs += d.nativeMs;
    }
    // One success among failures is enough for applied. Text made only of delimiters has zero in
    // both counts and also passes as applied, unchanged.
    if (sum.segmentNormalized == 0 && sum.segmentFailed > 0)
        return std::nullopt;
    // Counted over the full texts instead of summed, so that delimiters and failed segments are
    // included.
    sum.inputChars = unicode::graphemeCount(text);
    sum.outputChars = unicode::graphemeCount(output);
    ITNNormalizationResult result;
    result.text = std::move(output);
    result.status = ITNStatus::applied;
    result.diagnostics = sum;
    return result;
}

} // namespace

// Full-width and ideographic punctuation, the ellipsis and the line feed. ASCII punctuation is
// left out, so "3.14", "1,000" and "12:30" are not cut apart.
bool isSentenceDelimiter(char32_t c)
{
    switch (c) {
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1F':
    case U'\uFF0C':
    case U'\u3001':
    case U'\uFF1B':
    case U'\uFF1A':
    case U'\u2026':
    case U'\n':
        return true;
    default:
        return false;
    }
}

// Looks for ideographs of the main block and extension A only: text purely in kana or Hangul gives
// false, unlike with isCJKScalar.
bool containsCJK(std::string_view text)
{
    for (const char32_t c : unicode::toUtf32(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF))
            return true;
    }
    return false;
}

bool shouldApplyITN(std::string_view text, const std::optional<std::string> &language)
{
    // The text decides only when no language is given; a given language decides alone.
    if (!language)
        return containsCJK(text);
    const std::string lowered = ascii::lowered(*language);
    // Substring search, so "zh-CN" and "Chinese (Simplified)" both match.
    return lowered.find("chinese") != std::string::npos || lowered.find("zh") != std::string::npos ||
           lowered.find("中文") != std::string::npos;
}

// Each delimiter becomes a segment of its own and the text between two delimiters another. "一。二"
// gives "一", "。" and "二"; joined in order, the segments restore the text. No empty segments are
// made.
std::vector<ITNTextSegment> splitBySentenceBoundary(std::string_view text)
{
    std::vector<ITNTextSegment> segments;
    std::string current;
    for (const std::string_view cluster : unicode::graphemeClusters(text)) {
        const std::u32string scalars = unicode::toUtf32(cluster);
        // Only a cluster of a single scalar can be a delimiter. CR LF is one cluster of two
        // scalars and therefore stays inside the text.
        if (scalars.size() == 1 && isSentenceDelimiter(scalars[0])) {
            if (!current.empty())
                segments.push_back({std::move(current), false});
            // A moved-from string has unspecified content, so it must be cleared before it is
            // filled again.
            current.clear();
            segments.push_back({std::string(cluster), true});
        } else {
            current += cluster;
        }
    }
    if (!current.empty())
        segments.push_back({std::move(current), false});
    return segments;
}

bool hasAssets()
{
    // Searches the environment and the disk on each call; nothing is remembered.
    return hasAssets(ITNAssetSearch::process());
}

bool hasAssets(const ITNAssetSearch &search)
{
    return resolveITNAssetPaths(search).has_value();
}

ITNNormalizationResult normalize(std::string_view text, const std::optional<std::string> &language)
{
    return normalize(text, language, ITNAssetSearch::process());
}

ITNNormalizationResult normalize(std::string_view text, const std::optional<std::string> &language,
                                 const ITNAssetSearch &search)
{
    ITNNormalizationResult unchanged;
    unchanged.text = std::string(text);
    // Comes before the asset search, so unsuitable text costs no disk access. Blank text is
    // reported as skippedLanguage too.
    if (unicode::isBlank(text) || !shouldApplyITN(text, language)) {
        unchanged.status = ITNStatus::skippedLanguage;
        return unchanged;
    }
    // Resolved anew for each text, so a changed location reaches the runtime, whose key then
    // differs and makes it reload.
    const auto paths = resolveITNAssetPaths(search);
    if (!paths) {
        unchanged.status = ITNStatus::missingAssets;
        return unchanged;
    }
    if (auto result = runITN(text, *paths))
        return std::move(*result);
    unchanged.status = ITNStatus::failed;
    return unchanged;
}

// One line of key=value pairs, or nothing without assets. "nil" stands both for an absent manifest
// and for a manifest without that field.
std::optional<std::string> assetResolutionSummary(const ITNAssetSearch &search)
{
    const auto paths = resolveITNAssetPaths(search);
    if (!paths)
        return std::nullopt;
    const auto orNil = [](const std::optional<std::string> &value) { return value ? *value : std::string("nil"); };
    std::string line = "source=";
    line += rawValue(paths->source);
    line += " root=" + paths->root.string();
    line += " tagger=" + paths->tagger.filename().string();
    line += " verbalizer=" + paths->verbalizer.filename().string();
    line += " manifest_source_root=" + (paths->manifest ? orNil(paths->manifest->sourceRoot) : "nil");
    line += " manifest_dist=" + (paths->manifest ? orNil(paths->manifest->distDir) : "nil");
    return line;
}

} // namespace quillo::domain::ITNNormalizer
