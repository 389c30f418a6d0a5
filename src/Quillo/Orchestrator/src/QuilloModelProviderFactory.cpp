// The recogniser a dictation uses: the selected transcription provider's,
// through the one provider cache the warm-up shares.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/inference/transcribe/SelectedInferenceProvider.h"

namespace quillo::orchestrator {

std::shared_ptr<core::InferenceProvider> QuilloModel::makeInferenceProvider()
{
    auto *factory = m_env.providerFactory;
    if (!factory)
        return std::make_shared<core::UnavailableInferenceProvider>(
            inference::transcribe::kNoTranscriptionProviderSelected);
    return inference::transcribe::makeSelectedInferenceProvider(
        m_settings, m_providerStore, m_transcriptionLifecycleDomain.runtimeInferenceProviderCache(), *factory,
        auth::CloudTokenCache::shared());
}

} // namespace quillo::orchestrator
