#pragma once
// Keeps the start-at-login registration in line with the setting. The
// application's controller writes or removes the desktop's autostart entry;
// tests record the calls. Main thread only.
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::orchestrator {

class LaunchAtLoginControlling {
public:
    virtual ~LaunchAtLoginControlling() = default;
    // Registers (true) or unregisters (false); the error is the system's
    // description of a failed change.
    virtual Result<void, std::string> sync(bool enabled) = 0;
};

} // namespace quillo::orchestrator
