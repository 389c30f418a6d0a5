#pragma once
// The focus an interaction began in: the frontmost process, when known.
#include <sys/types.h>

#include <optional>

namespace quillo::inference::transcribe::session {

struct CapturedFocus {
    std::optional<pid_t> frontmostPID;
    friend bool operator==(const CapturedFocus &, const CapturedFocus &) = default;
};

} // namespace quillo::inference::transcribe::session
