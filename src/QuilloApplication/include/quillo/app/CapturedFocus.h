#pragma once
// The focus an interaction began in: the frontmost process, when known.
#include <sys/types.h>

#include <optional>

namespace quillo::app {

struct CapturedFocus {
    std::optional<pid_t> frontmostPID;
    friend bool operator==(const CapturedFocus &, const CapturedFocus &) = default;
};

} // namespace quillo::app
