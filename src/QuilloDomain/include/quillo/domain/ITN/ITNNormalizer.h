#pragma once
// Inverse text normalisation of Chinese text: spoken numbers, dates, amounts
// and the like become digits and symbols. Two frozen transducers run in
// sequence over each sentence segment: the tagger (text -> tokens), the token
// reorder, and the verbaliser (tokens -> written text).
//
// The transducers are found through the environment variable QUILLO_ITN_DIR,
// else in the application's resource folders (see ITNAssetLocator.h). They are
// loaded on first use and kept for the life of the process, replaced only when
// the resolved pair of files changes. normalize() may be called from any
// thread; all transducer work runs under one process-wide lock. Nothing here
// logs or throws: the status and diagnostics report what happened.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/domain/ITN/ITNAssetLocator.h"
#include "quillo/domain/ITN/ITNStatus.h"

namespace quillo::domain {

// Counts are grapheme clusters; times are milliseconds of the monotonic clock.
struct ITNDiagnostics {
    std::size_t inputChars = 0;
    std::size_t outputChars = 0;
    std::size_t segmentTotal = 0;      // delimiters included
    std::size_t segmentNormalized = 0; // both transducers produced text
    std::size_t segmentFailed = 0;     // left unchanged because a step failed
    double compileMs = 0;              // both stages
    double taggerMs = 0;
    double projectMs = 0;              // both stages
    double verbalizerMs = 0;
    double printMs = 0;                // both stages
    double nativeMs = 0;               // the whole transducer work, loading included

    friend bool operator==(const ITNDiagnostics &, const ITNDiagnostics &) = default;
};

struct ITNNormalizationResult {
    std::string text; // the normalised text, or the input when nothing was applied
    ITNStatus status = ITNStatus::skippedLanguage;
    std::optional<double> scheduleDelayMs; // set only by the asynchronous form
    std::optional<double> computeMs;       // set only by the asynchronous form
    std::optional<ITNDiagnostics> diagnostics; // present only when applied
};

struct ITNTextSegment {
    std::string text;
    bool isDelimiter = false; // a delimiter segment holds exactly one delimiter

    friend bool operator==(const ITNTextSegment &, const ITNTextSegment &) = default;
};

// What the settings keep about the local ITN assets (in memory only).
struct ITNInstallState {
    enum class Kind { unavailable, unknown, ready };
    Kind kind = Kind::unknown;
    std::string reason; // for unavailable only

    static ITNInstallState unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    static ITNInstallState unknown() { return {}; }
    static ITNInstallState ready() { return {Kind::ready, {}}; }

    friend bool operator==(const ITNInstallState &a, const ITNInstallState &b)
    {
        return a.kind == b.kind && (a.kind != Kind::unavailable || a.reason == b.reason);
    }
};

namespace ITNNormalizer {

// 。！？，、；：… and line feed.
bool isSentenceDelimiter(char32_t c);

// Any scalar in U+4E00..U+9FFF or U+3400..U+4DBF.
bool containsCJK(std::string_view text);

// Without a language: the text contains CJK. With one: the lower-cased
// language contains "chinese", "zh" or "中文" (the text is not examined).
bool shouldApplyITN(std::string_view text, const std::optional<std::string> &language);

// Splits at sentence delimiters, walking grapheme clusters (so CR LF is one
// character and not a delimiter); each delimiter is a segment of its own.
std::vector<ITNTextSegment> splitBySentenceBoundary(std::string_view text);

// True when the asset search finds both transducer files.
bool hasAssets();
bool hasAssets(const ITNAssetSearch &search);

// Normalises on the caller's thread with the process's asset search, read
// afresh at every call.
ITNNormalizationResult normalize(std::string_view text, const std::optional<std::string> &language);
ITNNormalizationResult normalize(std::string_view text, const std::optional<std::string> &language,
                                 const ITNAssetSearch &search);

// "source=... root=... tagger=... verbalizer=... manifest_source_root=...
// manifest_dist=...", or nothing when the assets are not found.
std::optional<std::string> assetResolutionSummary(const ITNAssetSearch &search);

} // namespace ITNNormalizer

} // namespace quillo::domain
