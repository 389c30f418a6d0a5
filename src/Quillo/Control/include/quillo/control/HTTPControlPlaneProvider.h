#pragma once
// The control API served over loopback HTTP: a control server on one port
// over a router. Made stopped; started once, stopped once. Stopping closes the
// listener at once; requests the router is still answering get their replies
// first, and the server and router stay alive until then, also past this
// provider's end. Main thread only.
#include <cstdint>
#include <memory>

#include "quillo/control/ControlPlane.h"

namespace quillo::control {

class ControlRouter;
class ControlServer;

class HTTPControlPlaneProvider final : public ControlPlaneProvider {
public:
    HTTPControlPlaneProvider(std::uint16_t port, std::unique_ptr<ControlRouter> router);
    ~HTTPControlPlaneProvider() override;

    Result<void, std::string> start() override;
    void stop() override;
    bool isRunning() const override;
    void setFailureHandler(std::function<void()> stopped) override;

    std::uint16_t port() const { return m_port; }
    ControlRouter &router() const { return *m_router; }
    ControlServer &server() const { return *m_server; }

private:
    std::uint16_t m_port;
    std::unique_ptr<ControlRouter> m_router;
    std::unique_ptr<ControlServer> m_server;
};

} // namespace quillo::control
