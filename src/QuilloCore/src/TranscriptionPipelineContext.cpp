/*
 * Derives changed copies of a pipeline context and converts its source to and from text. The with
 * functions are const and leave the original as it was, each replacing one stage's record together
 * with the final text so that the two stay in step.
 */
#include "quillo/core/TranscriptionPipelineContext.h"

namespace quillo::core {

TranscriptionPipelineContext TranscriptionPipelineContext::withPostProcessing(PostProcessingStageContext stages,
                                                                              std::string newFinalText) const
{
    auto copy = *this;
    copy.postProcessing = std::move(stages);
    copy.finalText = std::move(newFinalText);
    return copy;
}

TranscriptionPipelineContext TranscriptionPipelineContext::withComposeRewrite(ComposeRewriteContext rewrite,
                                                                              std::string newFinalText) const
{
    auto copy = *this;
    copy.composeRewrite = std::move(rewrite);
    copy.finalText = std::move(newFinalText);
    return copy;
}

std::string_view rawValue(TranscriptionPipelineContext::Source source)
{
    switch (source) {
    case TranscriptionPipelineContext::Source::pushToTalk:
        return "pushToTalk";
    case TranscriptionPipelineContext::Source::compose:
        return "compose";
    }
    return "pushToTalk";
}

// Inverse of rawValue by exact, case-sensitive match: "compose" gives Source::compose, "Compose"
// gives nullopt. A new source must be added to this list as well as to the switch.
std::optional<TranscriptionPipelineContext::Source> pipelineSourceFromRawValue(std::string_view raw)
{
    for (const auto source : {TranscriptionPipelineContext::Source::pushToTalk, TranscriptionPipelineContext::Source::compose}) {
        if (rawValue(source) == raw)
            return source;
    }
    return std::nullopt;
}

} // namespace quillo::core
