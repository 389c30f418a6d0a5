/*
 * Decides which engine and provider to use, as a pure computation: input goes in, and a decision
 * comes out with the reasons for each departure and the effects for the caller to carry out. It
 * first picks an engine from the trigger or the selected provider, replaces mlx where it cannot
 * run, then finds a provider and takes the engine from that provider again. The model step comes
 * last, because it depends on the final engine.
 */
#include "quillo/domain/transcribe/TranscribeSelectionPolicy.h"

#include <algorithm>

namespace quillo::domain::transcribe {

using quillo::models::ModelVariant;
using quillo::models::kAllModelVariants;
namespace {

bool isOnDevice(const AIProviderConfig &provider)
{
    return provider.capabilities().executionDomain == ProviderExecutionDomain::onDevice;
}

// Keeps the chain free of repeats and in the order in which the reasons first came up, as several
// steps of decide can report the same one.
void addReason(std::vector<TranscribeFallbackReason> &chain, TranscribeFallbackReason reason)
{
    if (std::find(chain.begin(), chain.end(), reason) == chain.end())
        chain.push_back(reason);
}

// A provider of any engine for a restored or recovered selection; never for
// an explicit engine choice.
std::optional<AIProviderConfig> fallbackProviderWhenPreferredMissing(const TranscribeSelectionInput &input, EngineType engine)
{
    if (std::holds_alternative<TranscribeSelectionInput::UserSelectedEngine>(input.trigger))
        return std::nullopt;
    std::optional<AIProviderConfig> firstOnDevice;
    std::optional<AIProviderConfig> firstCloud;
    // One pass remembers the first transcribe provider on each side, so list order decides between
    // several candidates.
    for (const auto &provider : input.providers) {
        if (provider.type() != AIProviderType::transcribe)
            continue;
        auto &slot = isOnDevice(provider) ? firstOnDevice : firstCloud;
        if (!slot)
            slot = provider;
    }
    // On-device providers are offered only on a compatible machine. For mlx they come before cloud
    // ones, for a cloud engine after them; with neither, the result is empty.
    const bool compatible = input.mlxCompatibility.isCompatible();
    if (engine == EngineType::mlx) {
        if (compatible && firstOnDevice)
            return firstOnDevice;
        return firstCloud;
    }
    if (firstCloud)
        return firstCloud;
    return compatible ? firstOnDevice : std::nullopt;
}

} // namespace

std::string_view rawValue(TranscribeFallbackReason reason)
{
    switch (reason) {
    case TranscribeFallbackReason::mlxIncompatible: return "mlxIncompatible";
    case TranscribeFallbackReason::missingProvider: return "missingProvider";
    case TranscribeFallbackReason::noInstalledBuiltinModel: return "noInstalledBuiltinModel";
    }
    return "missingProvider";
}

TranscribeSelectionDecision TranscribeSelectionPolicy::decide(const TranscribeSelectionInput &input,
                                                              const ProviderResolving &resolver) const
{
    TranscribeSelectionDecision decision;
    auto &chain = decision.fallbackChain;
    // Recorded even if another provider is found later, so the caller can tell that the stored
    // selection no longer exists.
    if (input.selectedProviderId &&
        std::none_of(input.providers.begin(), input.providers.end(), [&](const auto &p) { return p.id == *input.selectedProviderId; }))
        chain.push_back(TranscribeFallbackReason::missingProvider);

    EngineType engine = input.preferredCloudEngine;
    // Restoring the selection (a page that opens) keeps the very provider the
    // user chose while it is still stored, not the first of its engine; a
    // recovery still looks for another provider.
    std::optional<AIProviderConfig> kept;
    const bool restoring = std::holds_alternative<TranscribeSelectionInput::Hydration>(input.trigger);
    if (const auto *chosen = std::get_if<TranscribeSelectionInput::UserSelectedEngine>(&input.trigger)) {
        engine = chosen->engine;
    } else if (const auto selected = resolver.selectedTranscribeProvider(input.selectedProviderId, input.providers)) {
        engine = resolver.engine(*selected);
        if (restoring && input.selectedProviderId && selected->id == *input.selectedProviderId)
            kept = selected;
    } else {
        addReason(chain, TranscribeFallbackReason::missingProvider);
    }

    // The kept provider is dropped along with the engine: it is the one that led to mlx, and
    // keeping it would bring mlx back when the engine is read from the provider below.
    if (engine == EngineType::mlx && !input.mlxCompatibility.isCompatible()) {
        addReason(chain, TranscribeFallbackReason::mlxIncompatible);
        engine = input.preferredCloudEngine;
        kept.reset();
    }

    auto provider = kept ? kept : resolver.provider(engine, input.providers);
    if (!provider) {
        addReason(chain, TranscribeFallbackReason::missingProvider);
        provider = fallbackProviderWhenPreferredMissing(input, engine);
    }
    // The fallback may belong to another engine. If dashscope was wanted but only a
    // volcengineRealtime provider is stored, the engine becomes volcengine here.
    if (provider)
        engine = resolver.engine(*provider);

    decision.resolvedEngine = engine;
    if (provider) {
        decision.resolvedProviderId = provider->id;
        // A missing selected id also compares as different, so a first selection is persisted and
        // switched to. An unchanged provider yields neither effect.
        if (provider->id != input.selectedProviderId) {
            decision.effects.emplace_back(PersistProvider{provider->id});
            decision.effects.emplace_back(SwitchProvider{provider->id});
        }
    }

    if (engine == EngineType::mlx && provider && isOnDevice(*provider)) {
        const auto &installed = input.installedBuiltinVariants;
        // The persisted model is used only while it is still installed. Otherwise the first
        // installed variant in the order of kAllModelVariants is activated.
        if (input.persistedBuiltinModel && installed.count(*input.persistedBuiltinModel)) {
            decision.effects.emplace_back(ActivateModel{*input.persistedBuiltinModel});
        } else {
            const auto first = std::find_if(kAllModelVariants.begin(), kAllModelVariants.end(),
                                            [&](ModelVariant v) { return installed.count(v) > 0; });
            if (first != kAllModelVariants.end()) {
                decision.effects.emplace_back(ActivateModel{*first});
            } else {
                // With nothing installed, the on-device provider stays selected and the
                // recommended variant is to be downloaded; the reason tells why no model is
                // activated.
                addReason(chain, TranscribeFallbackReason::noInstalledBuiltinModel);
                decision.effects.emplace_back(StartDownload{input.recommendedVariant});
            }
        }
    }
    return decision;
}

} // namespace quillo::domain::transcribe
