#pragma once
// Who owns audio capture: a push-to-talk or a compose session, or nobody.
#include <cstdint>
#include <optional>

#include "quillo/app/InteractionMode.h"

namespace quillo::app {

struct CaptureOwner {
    InteractionMode owner = InteractionMode::none;
    std::uint64_t ownerSessionID = 0; // not none only

    static CaptureOwner pushToTalk(std::uint64_t sessionID) { return {InteractionMode::pushToTalk, sessionID}; }
    static CaptureOwner compose(std::uint64_t sessionID) { return {InteractionMode::compose, sessionID}; }
    static CaptureOwner none() { return {}; }

    std::optional<std::uint64_t> sessionID() const
    {
        return owner == InteractionMode::none ? std::nullopt : std::optional(ownerSessionID);
    }
    InteractionMode mode() const { return owner; }
    friend bool operator==(const CaptureOwner &, const CaptureOwner &) = default;
};

} // namespace quillo::app
