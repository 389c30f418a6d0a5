#pragma once
// The capture an interaction owns, named by session and generation.
#include <cstdint>

#include "quillo/inference/transcribe/session/InteractionMode.h"

namespace quillo::inference::transcribe::session {

struct CaptureLease {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
    InteractionMode mode = InteractionMode::none;
    friend bool operator==(const CaptureLease &, const CaptureLease &) = default;
};

} // namespace quillo::inference::transcribe::session
