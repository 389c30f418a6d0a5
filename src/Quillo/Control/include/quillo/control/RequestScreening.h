#pragma once
// What the control server answers by itself, before any handler sees a
// request: text that is not UTF-8 and request lines without a target (400
// "Bad Request"), requests too large (413), requests a web page could have
// sent (an Origin header, or a Host other than this machine's loopback name
// with the server's port: 403), and WebSocket upgrades (501). Pure; any
// thread.
#include <cstdint>
#include <optional>

#include "quillo/control/ControlResponse.h"
#include "quillo/control/HttpRequestParser.h"

namespace quillo::control {

// The reply to a request the parser refused (400 or 413).
ControlResponse refusalReply(int status);

// The server's own reply to `request` on `port`, or nothing when the request
// goes to the router. Without a Host header a request is served; the host
// without a port is accepted only on port 80, which it implies.
std::optional<ControlResponse> screenRequest(const HttpRequest &request, std::uint16_t port);

} // namespace quillo::control
