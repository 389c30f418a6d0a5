#pragma once
// The recogniser for the transcription provider the user selected: taken
// from the provider cache when it may be reused, else built by the factory.
// Called whenever a dictation needs its recogniser (recording start, begin,
// session policy, file transcription). Main thread.
#include <memory>

#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/InferenceProviderCache.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::inference::transcribe {

inline constexpr const char *kNoTranscriptionProviderSelected = "No transcription provider selected.";

// The configuration the stored selection resolves to among the transcription
// providers; with none, an unavailable provider ("No transcription provider
// selected.") and the cache is left as it is. Otherwise the cache's provider
// for the configuration's key, cached when its kind allows. `tokens` gives
// the cloud token that is part of the key.
std::shared_ptr<core::InferenceProvider> makeSelectedInferenceProvider(const settings::SettingsStore &settings,
                                                                       const settings::ProviderStore &providerStore,
                                                                       InferenceProviderCache &cache,
                                                                       InferenceProviderFactory &factory,
                                                                       const CloudTokenLookup &tokens);

} // namespace quillo::inference::transcribe
