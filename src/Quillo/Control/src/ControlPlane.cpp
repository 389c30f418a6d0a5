#include "quillo/control/ControlPlane.h"

#include "quillo/core/Logger.h"

namespace quillo::control {

ControlPlane::ControlPlane(core::Logger &logger, MakeHTTPProvider makeHTTPProvider)
    : m_logger(logger), m_makeHTTPProvider(std::move(makeHTTPProvider))
{
}

ControlPlane::~ControlPlane() = default;

void ControlPlane::apply(const Config &config)
{
    m_lastConfig = config;
}

bool ControlPlane::isRunning() const
{
    return m_provider && m_provider->isRunning();
}

} // namespace quillo::control
