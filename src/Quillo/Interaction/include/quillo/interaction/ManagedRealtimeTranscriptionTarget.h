/*
 * Pairs an interaction mode with a session ID as a plain value; the factories fix the mode, so a
 * caller supplies only the ID.
 */
#pragma once
// Which interaction a managed realtime recognition serves.
#include <cstdint>

#include "quillo/app/InteractionMode.h"

namespace quillo::interaction {

struct ManagedRealtimeTranscriptionTarget {
    app::InteractionMode mode = app::InteractionMode::pushToTalk; // pushToTalk or compose
    std::uint64_t sessionID = 0;

    static ManagedRealtimeTranscriptionTarget pushToTalk(std::uint64_t sessionID)
    {
        return {app::InteractionMode::pushToTalk, sessionID};
    }
    static ManagedRealtimeTranscriptionTarget compose(std::uint64_t sessionID)
    {
        return {app::InteractionMode::compose, sessionID};
    }
    // Both fields take part, so pushToTalk(7) and compose(7) differ although they share the ID.
    friend bool operator==(const ManagedRealtimeTranscriptionTarget &, const ManagedRealtimeTranscriptionTarget &) = default;
};

} // namespace quillo::interaction
