/*
 * Keeps one control server provider in step with the last applied config, replacing it when the
 * config changes and putting a no-op provider in its place when the server is disabled. A
 * provider's failure is handled later from the event loop, which applies the same config again.
 * The shared generation counter ties such a callback to the provider it came from.
 */
#include "quillo/control/ControlPlane.h"

#include <QTimer>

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
    // An equal config is skipped only while the provider runs, so applying it again after a failed
    // start makes a new attempt.
    const bool running = m_provider && m_provider->isRunning();
    if (running && m_lastConfig == config)
        return;
    if (running)
        m_provider->stop();
    m_provider.reset();
    // Advanced before the new handler captures it, so a restart still queued for the earlier
    // provider no longer matches and is dropped.
    ++*m_generation;
    m_lastConfig = config;
    if (!config.enabled) {
        m_provider = std::make_unique<NoopControlPlaneProvider>();
        return;
    }
    m_provider = m_makeHTTPProvider(config.port);
    std::weak_ptr<std::uint64_t> generation = m_generation;
    m_provider->setFailureHandler([this, generation, current = *m_generation] {
        // Later, from the event loop: the failing server is still on the stack.
        QTimer::singleShot(0, [this, generation, current] {
            if (const auto alive = generation.lock(); alive && *alive == current)
                restartAfterFailure(current);
        });
    });
    m_logger.log("ControlPlane(http): starting on 127.0.0.1:" + std::to_string(config.port));
    if (auto started = m_provider->start(); started)
        m_logger.log("ControlPlane(http): started");
    else
        m_logger.log("ControlPlane(http): failed to start: " + started.error());
}

void ControlPlane::restartAfterFailure(std::uint64_t generation)
{
    if (!m_lastConfig || *m_generation != generation || isRunning())
        return;
    m_logger.log("ControlPlane(http): server stopped after a failure; restarting");
    // apply() writes m_lastConfig while reading its argument, so it gets a copy.
    const Config config = *m_lastConfig;
    apply(config);
}

bool ControlPlane::isRunning() const
{
    return m_provider && m_provider->isRunning();
}

ControlPlane::Config controlPlaneConfig(bool controlServerEnabled, std::int64_t controlServerPort)
{
    // Clamping comes before the narrowing cast: 70000 becomes 65535, where the cast alone would
    // wrap it to 4464.
    return {controlServerEnabled, static_cast<std::uint16_t>(std::clamp<std::int64_t>(controlServerPort, 0, 65535))};
}

} // namespace quillo::control
