#pragma once
// The per-request values derived from the selected provider configuration and
// the language setting, made for every recording. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/TranscriptionOptions.h"

namespace quillo::core {

struct TranscriptionRequestPlan {
    // The configured model, sent as the request's modelId; absent without a
    // provider or for a kind without a model. An empty model stays empty.
    std::optional<std::string> modelOverride;
    // The language setting trimmed; absent when that leaves nothing.
    std::optional<std::string> language;
    // What the selected kind normalises itself; empty without a provider.
    AppliedProcessing providerSupportedProcessing;

    // The request options: itn is requested only when the user's switch is on
    // and the provider can do it itself.
    TranscriptionOptions options(std::vector<std::string> hotwords, bool itnEnabled) const;

    friend bool operator==(const TranscriptionRequestPlan &, const TranscriptionRequestPlan &) = default;
};

struct TranscriptionRequestPlanBuilder {
    static TranscriptionRequestPlan make(const std::optional<AIProviderConfig> &selectedProvider, std::string_view rawLanguage);
};

} // namespace quillo::core
