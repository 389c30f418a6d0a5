// The route table of the control API and the provider routes that carry an
// identifier in the path.
#include "quillo/control/ControlRouter.h"

#include <array>
#include <string_view>

namespace quillo::control {
namespace {

// One argument bundle for all handlers, so that every lambda in the table fits the same function
// pointer type. A handler that needs neither query nor body leaves the parameter unnamed.
struct Request {
    QueryItems query;
    ControlRouter::Body body;
};

using Handler = QCoro::Task<ControlResponse> (*)(ControlRouter &, Request);

// The handler is a plain function pointer, so the table's lambdas cannot capture anything; the
// router reaches them as an argument.
struct Route {
    std::string_view method;
    std::string_view path;
    Handler handler;
};

using R = ControlRouter &;
using Reply = QCoro::Task<ControlResponse>;

// Tried in this order; method and path compare exactly. The asynchronous
// handlers' tasks are handed on as they are; their arguments live in them.
const std::array kRoutes = {
    Route{"GET", "/", [](R r, Request) -> Reply { co_return r.getBanner(); }},
    Route{"GET", "/health", [](R r, Request) -> Reply { co_return r.getHealth(); }},
    Route{"GET", "/api/status", [](R r, Request) -> Reply { co_return r.getStatus(); }},
    Route{"GET", "/api/onboarding/state", [](R r, Request) -> Reply { co_return r.getOnboardingState(); }},
    Route{"POST", "/api/onboarding/complete", [](R r, Request) -> Reply { co_return r.completeOnboarding(); }},
    Route{"POST", "/api/onboarding/reset", [](R r, Request) -> Reply { co_return r.resetOnboarding(); }},
    Route{"GET", "/api/settings", [](R r, Request) -> Reply { co_return r.getSettings(); }},
    Route{"PUT", "/api/settings", [](R r, Request q) -> Reply { co_return r.updateSettings(q.body); }},
    Route{"POST", "/api/settings/validate", [](R r, Request q) -> Reply { co_return r.validateSettings(q.body); }},
    Route{"GET", "/api/permissions", [](R r, Request) -> Reply { co_return r.getPermissions(); }},
    Route{"POST", "/api/permissions/request",
          [](R r, Request q) -> Reply { return r.requestPermission(std::move(q.body)); }},
    Route{"GET", "/api/models/builtin", [](R r, Request) -> Reply { co_return r.getBuiltinModels(); }},
    Route{"GET", "/api/hotwords", [](R r, Request) -> Reply { return r.getHotwords(); }},
    Route{"PUT", "/api/hotwords", [](R r, Request q) -> Reply { return r.updateHotwords(std::move(q.body)); }},
    Route{"POST", "/api/hotwords/import",
          [](R r, Request q) -> Reply { return r.importHotwords(std::move(q.body)); }},
    Route{"GET", "/api/hotwords/export", [](R r, Request) -> Reply { return r.exportHotwords(); }},
    Route{"POST", "/api/actions/test-mic", [](R r, Request) -> Reply { co_return r.testMic(); }},
    Route{"POST", "/api/actions/test-transcribe", [](R r, Request q) -> Reply { co_return r.testTranscribe(q.body); }},
    Route{"POST", "/api/actions/open-keyboard-settings",
          [](R r, Request) -> Reply { co_return r.openKeyboardSettings(); }},
    Route{"GET", "/api/providers", [](R r, Request) -> Reply { co_return r.getProviders(); }},
    Route{"POST", "/api/providers", [](R r, Request q) -> Reply { co_return r.createProvider(q.body); }},
    Route{"POST", "/api/providers/validate",
          [](R r, Request q) -> Reply { return r.validateProviderPreview(std::move(q.body)); }},
    Route{"GET", "/api/settings/ai", [](R r, Request) -> Reply { co_return r.getAISettings(); }},
    Route{"PUT", "/api/settings/ai", [](R r, Request q) -> Reply { co_return r.updateAISettings(q.body); }},
    Route{"GET", "/api/settings/general", [](R r, Request) -> Reply { co_return r.getGeneralSettings(); }},
    Route{"PUT", "/api/settings/general", [](R r, Request q) -> Reply { co_return r.updateGeneralSettings(q.body); }},
    Route{"GET", "/api/audio/devices", [](R r, Request) -> Reply { co_return r.getAudioDevices(); }},
    Route{"GET", "/api/debug/reliability/snapshot", [](R r, Request) -> Reply { co_return r.getReliabilitySnapshot(); }},
    Route{"GET", "/api/debug/reliability/events",
          [](R r, Request q) -> Reply { co_return r.getReliabilityEvents(q.query); }},
    Route{"GET", "/api/debug/reliability/hotkey-trace",
          [](R r, Request q) -> Reply { co_return r.getReliabilityHotkeyTrace(q.query); }},
    Route{"POST", "/api/debug/reliability/replay",
          [](R r, Request q) -> Reply { co_return r.replayReliabilityEvents(q.body); }},
    Route{"POST", "/api/debug/reliability/inject",
          [](R r, Request q) -> Reply { co_return r.injectReliabilityEvent(q.body); }},
    Route{"GET", "/api/debug/reliability/faults", [](R r, Request) -> Reply { co_return r.getReliabilityFaults(); }},
    Route{"POST", "/api/debug/reliability/faults",
          [](R r, Request q) -> Reply { co_return r.configureReliabilityFaults(q.body); }},
};

// The trailing slash keeps "/api/providers" itself out of the dynamic routes; that path is served
// from the table.
constexpr std::string_view kProvidersPrefix = "/api/providers/";

// Answers a known provider path used with an unsupported method. A table path outside the provider
// prefix gets 404 instead: "DELETE /health" matches no table entry, and the dynamic route declines
// it.
ControlResponse methodNotAllowed()
{
    return ControlResponse::error("Method not allowed", 405);
}

} // namespace

// Looks through the fixed table first and turns to the provider routes only when nothing matched,
// so "POST /api/providers/validate" is served by its table entry. With another method the same
// path goes on to the dynamic route, where "validate" is read as an identifier.
QCoro::Task<ControlResponse> ControlRouter::handle(std::string method, std::string path, Body body)
{
    // Answered before any lookup, so OPTIONS succeeds for unknown paths too.
    if (method == "OPTIONS")
        co_return ControlResponse::ok();
    // Without a '?' find() gives npos and the whole path is kept; "/api/settings?x=1" is matched
    // as "/api/settings".
    const std::string routePath = path.substr(0, path.find('?'));
    for (const auto &route : kRoutes) {
        if (route.method == method && route.path == routePath) {
            // Only the two reliability reads take the query. The task is a
            // named local: GCC 12 mishandles temporaries in a co_await.
            auto task = route.handler(*this, Request{parseQueryItems(path), std::move(body)});
            co_return co_await std::move(task);
        }
    }
    // The body is moved from only inside a matching table entry, which returns at once, so it is
    // still whole here.
    auto dynamicTask = handleDynamicRoute(std::move(method), routePath, std::move(body));
    auto dynamic = co_await std::move(dynamicTask);
    // An empty optional means that the path was not a provider path. Errors the dynamic route
    // answered itself, such as 400 or 405, pass through unchanged.
    co_return dynamic ? std::move(*dynamic) : ControlResponse::notFound();
}

// Returns nothing only for a path outside the provider prefix; every path under it gets a reply,
// if only an error. The parameters are taken by value because they must outlive the suspensions
// inside.
QCoro::Task<std::optional<ControlResponse>> ControlRouter::handleDynamicRoute(std::string method, std::string routePath,
                                                                              Body body)
{
    if (!routePath.starts_with(kProvidersPrefix))
        co_return std::nullopt;
    // The first piece after any leading slashes is the identifier; the rest
    // after the one slash that ends it, when not empty, is the second piece.
    std::string_view rest(routePath);
    // From here on the pieces are views into routePath, which lives in the coroutine frame. They
    // must not be handed to anything that outlives this call.
    rest.remove_prefix(kProvidersPrefix.size());
    const auto start = rest.find_first_not_of('/');
    // Nothing but slashes, or nothing at all, follows the prefix, as in "/api/providers/".
    if (start == std::string_view::npos)
        co_return ControlResponse::error("Invalid provider ID", 400);
    rest.remove_prefix(start);
    const auto slash = rest.find('/');
    // "//ID/apikey" after the prefix gives "ID" here and "apikey" as the second piece. Without a
    // closing slash the count is npos and the rest is taken whole.
    const auto idText = rest.substr(0, slash);
    const auto second = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Parsed before the method is looked at, so a malformed identifier gets 400 whatever the
    // method.
    const auto id = Uuid::parse(idText);
    if (!id)
        co_return ControlResponse::error("Invalid provider ID", 400);

    // A known second piece settles the request within its own block. With the wrong method it ends
    // in 405 and does not fall through to the routes on the provider itself, where a DELETE would
    // remove it.
    if (second == "apikey") {
        if (method == "PUT")
            co_return updateProviderAPIKey(*id, body);
        co_return methodNotAllowed();
    }
    if (second == "validate") {
        if (method == "POST") {
            auto task = validateProvider(*id);
            co_return co_await std::move(task);
        }
        co_return methodNotAllowed();
    }
    // Reached with an empty second piece, so "ID" and "ID/" address the same provider.
    if (method == "GET")
        co_return getProvider(*id);
    if (method == "PUT")
        co_return updateProvider(*id, body);
    if (method == "DELETE")
        co_return deleteProvider(*id);
    co_return methodNotAllowed();
}

} // namespace quillo::control
