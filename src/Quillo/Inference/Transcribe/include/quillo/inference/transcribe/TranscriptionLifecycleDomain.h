#pragma once
// The long-lived recognition services of the running application, made once
// when the central model is built and never replaced: the slot of the
// provider lifecycle, the recognition session manager that runs every
// streaming session, and the cache of the running recogniser. Main thread.
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/core/ProviderLifecycle.h"
#include "quillo/inference/transcribe/InferenceProviderCache.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"

namespace quillo::inference::transcribe {

// The provider lifecycle, once the central model has created it, and the
// task that follows its phase changes while one runs. Both start absent and
// are written by the central model only.
class ProviderLifecycleState {
public:
    // A running observation and the source that stops it.
    struct ObservationTask {
        async::CancellationSource cancel;
        QCoro::Task<> task;
    };

    ProviderLifecycleState() = default;
    ProviderLifecycleState(const ProviderLifecycleState &) = delete;
    ProviderLifecycleState &operator=(const ProviderLifecycleState &) = delete;
    // Stops a running observation.
    ~ProviderLifecycleState();

    std::unique_ptr<core::ProviderLifecycle> providerLifecycle;
    std::optional<ObservationTask> observationTask;
};

class TranscriptionLifecycleDomain {
public:
    // `clock` drives the session manager's deadlines and must outlive the domain.
    explicit TranscriptionLifecycleDomain(async::Clock &clock = async::SystemClock::shared());
    TranscriptionLifecycleDomain(const TranscriptionLifecycleDomain &) = delete;
    TranscriptionLifecycleDomain &operator=(const TranscriptionLifecycleDomain &) = delete;

    ProviderLifecycleState &providerLifecycleState() { return m_providerLifecycleState; }
    session::RecognitionSessionManager &runtimeSessionManager() { return m_runtimeSessionManager; }
    InferenceProviderCache &runtimeInferenceProviderCache() { return m_runtimeInferenceProviderCache; }

private:
    ProviderLifecycleState m_providerLifecycleState;
    session::RecognitionSessionManager m_runtimeSessionManager;
    InferenceProviderCache m_runtimeInferenceProviderCache;
};

} // namespace quillo::inference::transcribe
