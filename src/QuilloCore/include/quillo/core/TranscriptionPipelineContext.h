#pragma once
// What one dictation carried from recognition to insertion: where it came
// from, what the recogniser returned, the post-processing asked for and
// already applied, the text after each post-processing stage, the compose
// rewrite, and the text as it stands after the latest recorded step. Plain
// values with equality over every field; the history keeps one per entry.
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::core {

// The text after each stage of one post-processing run, in pipeline order.
struct PostProcessingStageContext {
    std::string inputText;
    std::optional<std::string> itnOutputText; // absent when that stage did not run
    std::string spacerOutputText;
    std::string replacementOutputText;
    std::string finalOutputText;

    friend bool operator==(const PostProcessingStageContext &, const PostProcessingStageContext &) = default;
};

// The compose rewrite of one dictation.
struct ComposeRewriteContext {
    Uuid modeID;
    std::string modeName;          // the mode's name at the time of the rewrite
    std::string rewriteInputText;
    std::string rewriteOutputText; // after a timeout, the text used instead
    bool timeoutFallbackUsed = false;

    friend bool operator==(const ComposeRewriteContext &, const ComposeRewriteContext &) = default;
};

struct TranscriptionPipelineContext {
    enum class Source { pushToTalk, compose };

    Source source = Source::pushToTalk;
    std::string rawASRText;                 // exactly as the recogniser returned it
    std::optional<std::string> asrLanguage; // as the recogniser reported it
    AppliedProcessing requestedProcessing;  // what the request asked the recogniser to do
    AppliedProcessing appliedProcessing;    // what the recogniser reports as done
    std::optional<PostProcessingStageContext> postProcessing;
    std::optional<ComposeRewriteContext> composeRewrite;
    std::string finalText;

    // Copies with the stage texts (or the rewrite) and a new final text; every
    // other field, including the other optional record, is kept.
    TranscriptionPipelineContext withPostProcessing(PostProcessingStageContext stages, std::string newFinalText) const;
    TranscriptionPipelineContext withComposeRewrite(ComposeRewriteContext rewrite, std::string newFinalText) const;

    friend bool operator==(const TranscriptionPipelineContext &, const TranscriptionPipelineContext &) = default;
};

// "pushToTalk", "compose".
std::string_view rawValue(TranscriptionPipelineContext::Source source);
// Exact, case-sensitive match; nothing for any other text.
std::optional<TranscriptionPipelineContext::Source> pipelineSourceFromRawValue(std::string_view raw);

} // namespace quillo::core
