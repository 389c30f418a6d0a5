#pragma once
// What the provider endpoints and checks read besides the provider store: the
// cached cloud tokens, the clock that bounds every check, and the two service
// addresses that are fixed for the user (the running application keeps the
// built-in ones; tests point them at this machine).
#include <chrono>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/bridge/ProviderKind.h"

namespace quillo::control {

struct ProviderCheckEnvironment {
    // Both must outlive the router.
    const CloudTokenLookup &tokens;
    async::Clock &clock;
    // The DashScope realtime base address (no path) and the Volcengine
    // streaming-recognition endpoint.
    std::string dashScopeRealtimeBaseURL = std::string(ProviderKind::dashScopeRealtimeBaseURL);
    std::string volcengineRealtimeURL = std::string(ProviderKind::volcengineRealtimeBaseURL);
    // The limit of the models request and of the WebSocket ping probe.
    async::Duration chatCheckTimeout = std::chrono::seconds(10);
    async::Duration probeLimit = std::chrono::seconds(3);
};

} // namespace quillo::control
