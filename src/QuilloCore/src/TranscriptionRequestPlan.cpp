/*
 * Gathers what a request needs from the selected provider and the language setting, then turns it
 * into transcription options. make builds the plan once, and options can be called on it
 * repeatedly because it copies the plan's fields.
 */
#include "quillo/core/TranscriptionRequestPlan.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::core {
namespace {

std::optional<std::string> configuredModel(const ProviderKind &kind)
{
    // There is no catch-all overload, so a new provider configuration fails to compile until its
    // model is handled here.
    struct Visitor {
        std::optional<std::string> operator()(const BuiltinProviderConfig &c) const { return c.model; }
        std::optional<std::string> operator()(const DashScopeRealtimeProviderConfig &c) const { return c.model; }
        std::optional<std::string> operator()(const OpenAIRealtimeProviderConfig &c) const { return c.model; }
        std::optional<std::string> operator()(const ChatCompletionASRProviderConfig &c) const { return c.model; }
        std::optional<std::string> operator()(const OpenAIChatProviderConfig &c) const { return c.model; }
        std::optional<std::string> operator()(const VolcengineRealtimeProviderConfig &) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, kind.value());
}

} // namespace

TranscriptionOptions TranscriptionRequestPlan::options(std::vector<std::string> hotwords, bool itnEnabled) const
{
    TranscriptionOptions out;
    out.modelId = modelOverride;
    out.language = language;
    out.hotwords = std::move(hotwords);
    // Both conditions are needed: a provider that does not list itn is never asked for it, even
    // when the setting is on.
    if (itnEnabled && providerSupportedProcessing.contains(AppliedProcessing::itn))
        out.requestedProcessing = AppliedProcessing::itn;
    return out;
}

TranscriptionRequestPlan TranscriptionRequestPlanBuilder::make(const std::optional<AIProviderConfig> &selectedProvider,
                                                               std::string_view rawLanguage)
{
    TranscriptionRequestPlan plan;
    // A blank setting such as "  " trims to nothing and leaves the language unset, so no language
    // is requested.
    if (auto language = unicode::trimmed(rawLanguage); !language.empty())
        plan.language = std::move(language);
    if (selectedProvider) {
        plan.modelOverride = configuredModel(selectedProvider->kind);
        plan.providerSupportedProcessing = selectedProvider->kind.supportedProcessing();
    }
    return plan;
}

} // namespace quillo::core
