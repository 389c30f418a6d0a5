#pragma once
// The switch of the local control server. `apply` brings the running server
// in line with a configuration: the same configuration while running changes
// nothing; anything else stops the running server and starts a new one (or
// none, when disabled). A provider is never restarted in place: when a
// running server stops by itself, the plane makes a new one for the same
// configuration from the event loop. Its lines go to the log file, each
// beginning "ControlPlane(http): ". Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::core {
class Logger;
}

namespace quillo::control {

// One way of serving the control API: the loopback HTTP server, or nothing.
class ControlPlaneProvider {
public:
    virtual ~ControlPlaneProvider() = default;
    // The error's description when the server could not be started.
    virtual Result<void, std::string> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // `stopped` runs (on the main thread) when the server stops by itself
    // after a failure; never for stop().
    virtual void setFailureHandler(std::function<void()> stopped) { (void)stopped; }
};

// Serves nothing; never running.
class NoopControlPlaneProvider final : public ControlPlaneProvider {
public:
    Result<void, std::string> start() override { return {}; }
    void stop() override {}
    bool isRunning() const override { return false; }
};

class ControlPlane {
public:
    struct Config {
        bool enabled = false;
        std::uint16_t port = 0;
        friend bool operator==(const Config &, const Config &) = default;
    };
    using MakeHTTPProvider = std::function<std::unique_ptr<ControlPlaneProvider>(std::uint16_t port)>;

    ControlPlane(core::Logger &logger, MakeHTTPProvider makeHTTPProvider);
    ~ControlPlane();
    ControlPlane(const ControlPlane &) = delete;
    ControlPlane &operator=(const ControlPlane &) = delete;

    // Never fails: a start error is logged, and the next apply retries.
    void apply(const Config &config);
    bool isRunning() const;
    const ControlPlaneProvider *provider() const { return m_provider.get(); }

private:
    core::Logger &m_logger;
    MakeHTTPProvider m_makeHTTPProvider;
    std::unique_ptr<ControlPlaneProvider> m_provider;
    std::optional<Config> m_lastConfig;
    // Tells a failure handler whether this plane and that provider still exist.
    std::shared_ptr<std::uint64_t> m_generation = std::make_shared<std::uint64_t>(0);

    void restartAfterFailure(std::uint64_t generation);
};

// The configuration the settings ask for: the port setting clamped to
// 0...65535 (a negative one gives 0, one above 65535 gives 65535).
ControlPlane::Config controlPlaneConfig(bool controlServerEnabled, std::int64_t controlServerPort);

} // namespace quillo::control
