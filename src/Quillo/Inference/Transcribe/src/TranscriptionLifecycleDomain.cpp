/*
 * Cancels an observation task still held when the provider lifecycle state is destroyed, and hands
 * the clock to the runtime session manager.
 */
#include "quillo/inference/transcribe/TranscriptionLifecycleDomain.h"

namespace quillo::inference::transcribe {

ProviderLifecycleState::~ProviderLifecycleState()
{
    if (observationTask)
        observationTask->cancel.cancel();
}

TranscriptionLifecycleDomain::TranscriptionLifecycleDomain(async::Clock &clock) : m_runtimeSessionManager(clock) {}

} // namespace quillo::inference::transcribe
