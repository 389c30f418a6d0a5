#pragma once
// When the processing HUD appeared, and the tokens with which delayed HUD
// work (expiry of the cached last transcription, the compose-processing
// fail-safe) checks that it is still the latest of its kind. Main thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillo::app {

// A background task its owner can cancel; cancelling a finished task is harmless.
class CancellableTask {
public:
    virtual ~CancellableTask() = default;
    virtual void cancel() = 0;
};

class InteractionPresentationState {
public:
    // Time on a monotonic clock that keeps counting while the computer
    // sleeps (CLOCK_BOOTTIME), since boot.
    using BootInstant = std::chrono::nanoseconds;

    const std::optional<BootInstant> &processingHUDStart() const { return m_processingHUDStartedAt; }
    void markProcessingHUDStarted(BootInstant at) { m_processingHUDStartedAt = at; }
    void clearProcessingHUDStarted() { m_processingHUDStartedAt.reset(); }

    std::uint64_t issueLastTranscriptionToken() { return ++m_lastTranscriptionToken; }
    bool isCurrentLastTranscriptionToken(std::uint64_t token) const { return token == m_lastTranscriptionToken; }
    // Cancels the stored task, if any, then keeps the new one.
    void replaceLastTranscriptionExpiryTask(std::unique_ptr<CancellableTask> task)
    {
        if (m_lastTranscriptionExpiryTask)
            m_lastTranscriptionExpiryTask->cancel();
        m_lastTranscriptionExpiryTask = std::move(task);
    }

    std::uint64_t issueComposeProcessingFailSafeToken() { return ++m_composeProcessingFailSafeToken; }
    bool isCurrentComposeProcessingFailSafeToken(std::uint64_t token) const
    {
        return token == m_composeProcessingFailSafeToken;
    }

private:
    std::optional<BootInstant> m_processingHUDStartedAt;
    std::unique_ptr<CancellableTask> m_lastTranscriptionExpiryTask;
    std::uint64_t m_lastTranscriptionToken = 0;
    std::uint64_t m_composeProcessingFailSafeToken = 0;
};

} // namespace quillo::app
