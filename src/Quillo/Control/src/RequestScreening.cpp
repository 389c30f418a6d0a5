/*
 * Decides whether a request may go on, giving an error reply to send or nothing when it passes.
 * The order of checks fixes the reply: invalid UTF-8 gives 400 before any header is looked at,
 * then the Origin and Host rules give 403, then a websocket upgrade gives 501.
 */
#include "quillo/control/RequestScreening.h"

#include <string>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Utf8Validity.h"

namespace quillo::control {
namespace {

ControlResponse badRequest()
{
    return ControlResponse{400, "Bad Request", std::string(ControlResponse::kJsonContentType)};
}

bool isLoopbackHost(std::string_view host, std::uint16_t port)
{
    const auto lowered = ascii::lowered(host);
    const auto withPort = ":" + std::to_string(port);
    // On port 8080 "LocalHost:8080" matches and "localhost" does not; the bare name counts only on
    // port 80, the HTTP default that clients omit.
    for (const std::string name : {"127.0.0.1", "localhost"})
        if (lowered == name + withPort || (port == 80 && lowered == name))
            return true;
    return false;
}

} // namespace

ControlResponse refusalReply(int status)
{
    if (status == 413)
        return ControlResponse::error("Request too large", 413);
    return badRequest();
}

std::optional<ControlResponse> screenRequest(const HttpRequest &request, std::uint16_t port)
{
    if (!unicode::isValidUtf8(request.text))
        return badRequest();
    const auto hosts = request.headerValues("Host");
    // Any Origin header refuses the request, as do two Host headers even when both name this
    // machine.
    if (!request.headerValues("Origin").empty() || hosts.size() > 1 ||
        (hosts.size() == 1 && !isLoopbackHost(hosts.front(), port)))
        return ControlResponse::error("Forbidden", 403);
    if (request.text.find("Upgrade: websocket") != std::string::npos)
        return ControlResponse{501, "WebSocket not implemented yet", std::string(ControlResponse::kJsonContentType)};
    return std::nullopt;
}

} // namespace quillo::control
