/*
 * Turns the stored provider choice into a provider instance. The resolver picks a configuration
 * from the transcribe providers, the key builder condenses it with its token, and the cache either
 * returns the held instance or calls the factory.
 */
#include "quillo/inference/transcribe/SelectedInferenceProvider.h"

#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"

namespace quillo::inference::transcribe {

std::shared_ptr<core::InferenceProvider> makeSelectedInferenceProvider(const settings::SettingsStore &settings,
                                                                       const settings::ProviderStore &providerStore,
                                                                       InferenceProviderCache &cache,
                                                                       InferenceProviderFactory &factory,
                                                                       const CloudTokenLookup &tokens)
{
    const auto providers = providerStore.providers(AIProviderType::transcribe);
    const auto config =
        domain::transcribe::ProviderResolver().selectedTranscribeProvider(settings.transcribeProviderId(), providers);
    // Returns before the cache is touched, so a provider cached earlier stays there.
    if (!config)
        return std::make_shared<core::UnavailableInferenceProvider>(kNoTranscriptionProviderSelected);
    const std::string key = ProviderCacheKeyBuilder::cacheKey(*config, tokens);
    // The lambda captures config by reference, which holds because the cache calls it during
    // provider() and does not store it.
    return cache.provider(key, config->shouldCacheInstance(), [&] { return factory.makeProvider(*config); });
}

} // namespace quillo::inference::transcribe
