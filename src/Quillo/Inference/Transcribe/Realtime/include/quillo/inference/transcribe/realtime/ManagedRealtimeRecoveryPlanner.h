#pragma once
// The side-effect-free decisions of a managed realtime session: which realtime
// providers can stand in for a failed one and in which order, whether a
// failed attempt never got connected (try the next provider with the replayed
// audio) or stopped answering (salvage the partial text), and the one error a
// session ends with when no provider rescued it. Pure; safe on any thread.
#include <optional>
#include <string>
#include <vector>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/core/TranscriptionSession.h"

namespace quillo::inference::transcribe::realtime {

// Whatever an attempt can fail with.
using ManagedRealtimeError = core::TranscriptionSessionError;

struct ManagedRealtimeRecoveryPlanner {
    // The realtime providers in trial order: the selected one first when it is
    // one of them, then the others in list order; a repeated id keeps its
    // first occurrence.
    static std::vector<AIProviderConfig> orderedFallbackProviders(const std::optional<Uuid> &selectedProviderId,
                                                                  const std::vector<AIProviderConfig> &providers);

    static bool isRealtimeProviderKind(const ProviderKind &kind);

    // The attempt never got a working connection.
    static bool isRealtimeConnectFailure(const ManagedRealtimeError &error);
    // The provider stopped answering before a usable result.
    static bool isRealtimeUnresponsiveFailure(const ManagedRealtimeError &error);

    // The error unchanged, or a providerUnavailable one with a fixed
    // explanation that names the provider and how many were tried.
    static ManagedRealtimeError promotedFinalError(const ManagedRealtimeError &error,
                                                   const std::optional<std::string> &providerName,
                                                   int attemptedProviderCount);
};

} // namespace quillo::inference::transcribe::realtime
