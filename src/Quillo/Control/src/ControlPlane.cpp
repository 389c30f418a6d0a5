#include "quillo/control/ControlPlane.h"

#include <algorithm>

#include "quillo/core/Logger.h"

namespace quillo::control {

ControlPlane::ControlPlane(core::Logger &logger, MakeHTTPProvider makeHTTPProvider)
    : m_logger(logger), m_makeHTTPProvider(std::move(makeHTTPProvider))
{
}

ControlPlane::~ControlPlane() = default;

void ControlPlane::apply(const Config &config)
{
    const bool running = m_provider && m_provider->isRunning();
    if (running && m_lastConfig == config)
        return;
    if (running)
        m_provider->stop();
    m_provider.reset();
    m_lastConfig = config;
    if (!config.enabled) {
        m_provider = std::make_unique<NoopControlPlaneProvider>();
        return;
    }
    m_provider = m_makeHTTPProvider(config.port);
    m_logger.log("ControlPlane(http): starting on 127.0.0.1:" + std::to_string(config.port));
    if (auto started = m_provider->start(); started)
        m_logger.log("ControlPlane(http): started");
    else
        m_logger.log("ControlPlane(http): failed to start: " + started.error());
}

bool ControlPlane::isRunning() const
{
    return m_provider && m_provider->isRunning();
}

ControlPlane::Config controlPlaneConfig(bool controlServerEnabled, std::int64_t controlServerPort)
{
    return {controlServerEnabled, static_cast<std::uint16_t>(std::clamp<std::int64_t>(controlServerPort, 0, 65535))};
}

} // namespace quillo::control
