#pragma once
// The switch of the local control server: the dictation model applies the
// configuration from the settings after each change. The application's control
// plane starts or stops the loopback server; tests record the configurations.
// Main thread only.
#include <cstdint>

namespace quillo::orchestrator {

class ControlPlaneApplying {
public:
    struct Config {
        bool enabled = false;
        std::uint16_t port = 0;
        friend bool operator==(const Config &, const Config &) = default;
    };

    virtual ~ControlPlaneApplying() = default;
    // Nothing when `config` equals the last one and the server runs.
    virtual void apply(const Config &config) = 0;
};

} // namespace quillo::orchestrator
