/*
 * Cancels a provider observation still running when its state is destroyed, and passes the clock
 * to the session manager.
 */
#include "Inference/Transcribe/TranscriptionLifecycleDomain.h"

namespace quillo::app {

ProviderLifecycleState::~ProviderLifecycleState()
{
    if (observationTask)
        observationTask->cancel.cancel();
}

TranscriptionLifecycleDomain::TranscriptionLifecycleDomain(async::Clock &clock) : m_runtimeSessionManager(clock) {}

} // namespace quillo::app
