#include "quillo/control/HTTPControlPlaneProvider.h"

#include "quillo/control/ControlRouter.h"
#include "quillo/control/ControlServer.h"

namespace quillo::control {

HTTPControlPlaneProvider::HTTPControlPlaneProvider(std::uint16_t port, std::unique_ptr<ControlRouter> router)
    : m_port(port), m_router(std::move(router)), m_server(std::make_unique<ControlServer>(port, *m_router))
{
}

HTTPControlPlaneProvider::~HTTPControlPlaneProvider()
{
    if (m_server->isIdle())
        return;
    // A request is still with the router (the one that moved or disabled the
    // server, typically: its handler is still on the stack). The server and
    // the router it runs in go away once its reply is written.
    ControlServer *server = m_server.release();
    std::shared_ptr<ControlRouter> router(std::move(m_router));
    QObject::connect(server, &ControlServer::drained, server, [server, router] { server->deleteLater(); });
    server->drain();
}

Result<void, std::string> HTTPControlPlaneProvider::start()
{
    return m_server->start();
}

void HTTPControlPlaneProvider::stop()
{
    m_server->drain();
}

void HTTPControlPlaneProvider::setFailureHandler(std::function<void()> stopped)
{
    QObject::disconnect(m_server.get(), &ControlServer::failed, nullptr, nullptr);
    QObject::connect(m_server.get(), &ControlServer::failed, m_server.get(), std::move(stopped));
}

bool HTTPControlPlaneProvider::isRunning() const
{
    return m_server->isRunning();
}

} // namespace quillo::control
