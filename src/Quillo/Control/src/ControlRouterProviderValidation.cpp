// Provider checks: a models request for chat-style providers, a WebSocket
// handshake and ping for realtime ones, and a look at the model files for a
// stored on-device provider. A credential is used only for the authorisation
// header of the one request; it is never stored, logged or answered.
#include "quillo/control/ControlRouter.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include "quillo/async/Race.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/control/JsonRequestBody.h"
#include "quillo/control/RedactedAddresses.h"
#include "quillo/core/CloudTokenDestination.h"
#include "quillo/core/HttpExchange.h"
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/settings/ProviderStore.h"

namespace quillo::control {
namespace {

namespace session = inference::transcribe::session;
namespace realtime = inference::transcribe::realtime;
using models::MLXModelDirectoryResolver;
using PingOutcome = Result<void, session::WebSocketFailure>;

// The socket's own bound on the opening and the pong; the probe's shorter
// limit decides first.
constexpr async::Duration kSocketBound = std::chrono::seconds(60);

// The verdict of a check travels in the "valid" member, for failures as well. Error replies with
// 400 or 404 are kept for requests that name nothing to check.
ControlResponse valid()
{
    return ControlResponse::json({{"valid", true}});
}

// The reason can be a description from the network layer, so addresses are redacted here, once for
// all the callers.
ControlResponse invalid(std::string_view why)
{
    return ControlResponse::json({{"valid", false}, {"error", redactedAddresses(why)}});
}

// A configured address as a URL; nothing when the text does not parse.
std::optional<QUrl> parsedUrl(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    // Strict mode rejects malformed text, where the default tolerant mode would try to repair it
    // and check an address other than the configured one.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The path is joined with exactly one slash: "/v1" and "/v1/" both become "/v1/models", and an
// empty path becomes "/models".
QUrl appendingModels(QUrl url)
{
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("models"));
    return url;
}

QByteArray bearer(const std::string &key)
{
    return QByteArray("Bearer ") + QByteArray::fromStdString(key);
}

using HttpOutcome = Result<core::HttpExchangeResponse, core::HttpExchangeError>;

// The models request; the manager stays alive until the request has ended.
QCoro::Task<HttpOutcome> modelsRequest(std::shared_ptr<QNetworkAccessManager> manager, QNetworkRequest request,
                                       async::Clock &clock, async::CancellationToken token)
{
    auto sending = core::sendHttpRequest(*manager, std::move(request), "GET", {}, clock, core::HttpExchangeLimits{},
                                         std::move(token));
    co_return co_await std::move(sending);
}

// An empty token counts as none, so users of the cache need only test for presence.
std::optional<std::string> nonEmpty(std::optional<std::string> key)
{
    if (key && key->empty())
        return std::nullopt;
    return key;
}

} // namespace

// Checks values that come with the request and need not be stored: the key is taken from the body,
// and no token rule is passed along the preview paths. An absent key is not rejected here but by
// the check for the kind, since the built-in kind needs none.
QCoro::Task<ControlResponse> ControlRouter::validateProviderPreview(Body body)
{
    const auto object = parseJsonObject(body);
    if (!object)
        co_return ControlResponse::error("Invalid JSON body", 400);
    auto kind = providerKindFromJSON(*object);
    if (!kind)
        co_return ControlResponse::error("Missing required fields: kind, config", 400);
    auto apiKey = stringMember(*object, "apiKey");
    if (const auto *chat = std::get_if<OpenAIChatProviderConfig>(&kind->value())) {
        auto checking = validateChatProviderPreview(chat->baseURL, std::move(apiKey));
        co_return co_await std::move(checking);
    }
    auto checking = validateTranscribeProviderPreview(std::move(*kind), std::move(apiKey));
    co_return co_await std::move(checking);
}

// Checks a stored provider. Here the key comes from the token cache and never from the request,
// and it is bound by a token rule that limits where it may be sent.
QCoro::Task<ControlResponse> ControlRouter::validateProvider(Uuid id)
{
    auto provider = m_providerStore.provider(id);
    if (!provider)
        co_return ControlResponse::error("Provider not found", 404);
    // Only this kind goes straight to the chat check. The chatCompletionASR kind takes the other
    // path, which hands it back to validateChatProvider.
    if (provider->kind.kindCase() == ProviderKind::Case::openaiChat) {
        auto checking = validateChatProvider(std::move(*provider));
        co_return co_await std::move(checking);
    }
    auto checking = validateTranscribeProvider(std::move(*provider));
    co_return co_await std::move(checking);
}

// The key and the address come from the same request, so no rule restricts where the key goes.
QCoro::Task<ControlResponse> ControlRouter::validateChatProviderPreview(std::string baseURL,
                                                                        std::optional<std::string> apiKey)
{
    if (!apiKey || apiKey->empty())
        co_return invalid("API key required for chat provider");
    auto checking = runChatCheck(std::move(baseURL), std::move(*apiKey), std::nullopt);
    co_return co_await std::move(checking);
}

QCoro::Task<ControlResponse> ControlRouter::validateChatProvider(AIProviderConfig provider)
{
    const auto token = cachedToken(provider.kind);
    // A token is found only for a kind that has a cloud token key, so past this test the
    // dereference of cloudTokenKey() further down is valid.
    if (!token)
        co_return invalid("API key not set");
    // Only the two chat-style kinds carry an address for this check. Another kind would yield an
    // empty string, which runChatCheck answers as an invalid base URL.
    const auto baseURL = std::visit(Overloaded{
                                        [](const OpenAIChatProviderConfig &c) { return c.baseURL; },
                                        [](const ChatCompletionASRProviderConfig &c) { return c.baseURL; },
                                        [](const auto &) { return std::string(); },
                                    },
                                    provider.kind.value());
    auto checking = runChatCheck(baseURL, *token, TokenRule{*provider.kind.cloudTokenKey()});
    co_return co_await std::move(checking);
}

QCoro::Task<ControlResponse> ControlRouter::validateTranscribeProviderPreview(ProviderKind kind,
                                                                              std::optional<std::string> apiKey)
{
    // Sends each kind to its check without a token rule. The child tasks get their own copies of
    // the address and model, or have them moved in, and are awaited before kind goes away.
    switch (kind.kindCase()) {
    case ProviderKind::Case::builtin:
        // A preview does not look at the model files; the check of a stored provider does.
        co_return valid();
    case ProviderKind::Case::dashscopeRealtime: {
        auto checking = validateRealtimeProvider(m_providerChecks.dashScopeRealtimeBaseURL,
                                                 std::get<DashScopeRealtimeProviderConfig>(kind.value()).model,
                                                 std::move(apiKey), std::make_shared<realtime::DashScopeRealtimeAdapter>());
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::openaiRealtime: {
        // A reference into kind is enough, because kind is a parameter held in the coroutine frame
        // until the awaited check is done.
        const auto &config = std::get<OpenAIRealtimeProviderConfig>(kind.value());
        auto checking = validateRealtimeProvider(config.baseURL, config.model, std::move(apiKey),
                                                 std::make_shared<realtime::OpenAIRealtimeAdapter>());
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::chatCompletionASR: {
        auto checking =
            validateChatProviderPreview(std::get<ChatCompletionASRProviderConfig>(kind.value()).baseURL, std::move(apiKey));
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::openaiChat: {
        auto checking = validateChatProviderPreview(std::get<OpenAIChatProviderConfig>(kind.value()).baseURL, std::move(apiKey));
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::volcengineRealtime: {
        auto checking = validateVolcengineRealtimeProvider(std::move(apiKey));
        co_return co_await std::move(checking);
    }
    }
    // Each case above returns, so only a value outside the enumeration gets here.
    co_return valid();
}

QCoro::Task<ControlResponse> ControlRouter::validateTranscribeProvider(AIProviderConfig provider)
{
    // Token and rule are both worked out before the switch, since the chat case moves provider
    // away. That case does not use them: validateChatProvider derives its own.
    const auto token = cachedToken(provider.kind);
    // The rule is built from the same key that the token lookup uses, so a token from the cache
    // always has a rule beside it.
    const auto rule = provider.kind.cloudTokenKey() ? std::optional<TokenRule>(TokenRule{*provider.kind.cloudTokenKey()})
                                                    : std::nullopt;
    switch (provider.kind.kindCase()) {
    case ProviderKind::Case::builtin:
        co_return modelFilesCheck(std::get<BuiltinProviderConfig>(provider.kind.value()).model);
    case ProviderKind::Case::dashscopeRealtime: {
        auto checking = runRealtimeProbe(m_providerChecks.dashScopeRealtimeBaseURL,
                                         std::get<DashScopeRealtimeProviderConfig>(provider.kind.value()).model, token,
                                         std::make_shared<realtime::DashScopeRealtimeAdapter>(), rule);
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::openaiRealtime: {
        const auto config = std::get<OpenAIRealtimeProviderConfig>(provider.kind.value());
        auto checking = runRealtimeProbe(config.baseURL, config.model, token,
                                         std::make_shared<realtime::OpenAIRealtimeAdapter>(), rule);
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::chatCompletionASR:
    case ProviderKind::Case::openaiChat: {
        auto checking = validateChatProvider(std::move(provider));
        co_return co_await std::move(checking);
    }
    case ProviderKind::Case::volcengineRealtime: {
        auto checking = runVolcengineProbe(token, rule);
        co_return co_await std::move(checking);
    }
    }
    co_return valid();
}

// The preview form of the realtime probe: the key is the caller's own, so the rule is left empty.
// A missing key is caught in the probe.
QCoro::Task<ControlResponse>
ControlRouter::validateRealtimeProvider(std::string baseURL, std::optional<std::string> model,
                                        std::optional<std::string> apiKey,
                                        std::shared_ptr<const session::RealtimeSessionAdapter> adapter)
{
    auto checking = runRealtimeProbe(std::move(baseURL), std::move(model), std::move(apiKey), std::move(adapter),
                                     std::nullopt);
    co_return co_await std::move(checking);
}

QCoro::Task<ControlResponse> ControlRouter::validateVolcengineRealtimeProvider(std::optional<std::string> apiKey)
{
    auto checking = runVolcengineProbe(std::move(apiKey), std::nullopt);
    co_return co_await std::move(checking);
}

// The kind decides which cache entry is read. Kinds without a cloud token key, and entries that
// are empty, both give nothing.
std::optional<std::string> ControlRouter::cachedToken(const ProviderKind &kind) const
{
    const auto key = kind.cloudTokenKey();
    if (!key)
        return std::nullopt;
    return nonEmpty(m_providerChecks.tokens.get(*key));
}

// Decides whether a cached token may be sent to this address. The scheme must fit the transport,
// so an https address is refused for a WebSocket and a wss one for a plain request. After that
// either the fixed host or the general rule in core decides, never both.
bool ControlRouter::tokenMayTravelTo(const TokenRule &rule, const QUrl &url, bool webSocket) const
{
    const QString scheme = url.scheme().toLower();
    const QString secure = webSocket ? QStringLiteral("wss") : QStringLiteral("https");
    const QString plain = webSocket ? QStringLiteral("ws") : QStringLiteral("http");
    if (scheme != secure && scheme != plain)
        return false;
    // Tokens for the services with a fixed address belong to that host alone;
    // the others to their own service's hosts (or this machine's loopback).
    const auto fixedHost = [&]() -> std::optional<QString> {
        // The permitted host is read from the same setting that the probe connects to, so changing
        // that address moves the permission with it.
        if (rule.cacheKey == "dashscope")
            return QUrl(QString::fromStdString(m_providerChecks.dashScopeRealtimeBaseURL)).host();
        if (rule.cacheKey == "volcengine")
            return QUrl(QString::fromStdString(m_providerChecks.volcengineRealtimeURL)).host();
        return std::nullopt;
    }();
    // The host must be equal apart from letter case, so a subdomain does not match. An unencrypted
    // scheme passes only for a loopback address, and even then the host must be the fixed one.
    if (fixedHost)
        return (scheme == secure || core::isLoopbackAddress(url)) &&
               url.host().compare(*fixedHost, Qt::CaseInsensitive) == 0;
    return core::cloudTokenMayTravelTo(rule.cacheKey, url);
}

// Asks the provider for its models and turns the answer into a verdict. The rule is present for a
// cached token and empty for a key that came with the request.
QCoro::Task<ControlResponse> ControlRouter::runChatCheck(std::string baseURL, std::string key,
                                                         std::optional<TokenRule> rule)
{
    const auto base = parsedUrl(baseURL);
    if (!base)
        co_return invalid("Invalid base URL");
    const QUrl url = appendingModels(*base);
    // Tested on the final address and before the key is put into the request, so a refused address
    // is never contacted. The reply is the same as for a missing key.
    if (rule && !tokenMayTravelTo(*rule, url, false))
        co_return invalid("API key not set");

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", bearer(key));
    // A redirect may not carry the credential to another origin; the check
    // then reports the redirect's status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // A manager of its own per check: a request abandoned at the time limit
    // leaves its connection in the manager's cache, and it goes with it.
    std::shared_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager,
                                                   [](QNetworkAccessManager *m) { m->deleteLater(); });
    // The lambda below captures this reference instead of the router, and the manager by shared
    // pointer, so the work does not depend on this coroutine's locals.
    async::Clock &clock = m_providerChecks.clock;
    async::Contender<HttpOutcome> work = [manager, &clock, request](async::CancellationToken token) {
        return modelsRequest(manager, request, clock, std::move(token));
    };
    auto sending = async::withTimeout<HttpOutcome>(clock, m_providerChecks.chatCheckTimeout, std::move(work));
    auto outcome = co_await std::move(sending);
    // The outcome has two layers: an empty outer value means that the time limit won, and an error
    // inside it means that the exchange itself failed. The outer one must be tested first, as the
    // inner one does not exist after a timeout.
    if (!outcome)
        co_return invalid("The request timed out.");
    if (!*outcome)
        co_return invalid(outcome->error().description);
    const auto &response = **outcome;
    // An exchange can end without an error and still have no HTTP status, so this is tested before
    // the status is read.
    if (!response.status)
        co_return invalid("Unknown error");
    // Only 200 itself counts as success. A 204 is reported as "HTTP 204", and so is a redirect
    // that was not followed, with its own number.
    if (*response.status == 200)
        co_return valid();
    if (*response.status == 401)
        co_return invalid("Invalid API key");
    co_return invalid("HTTP " + std::to_string(*response.status));
}

// Address, endpoint, key and rule are tested in that order, and no socket is made until all four
// have passed. A bad address is therefore reported even when the key is missing too.
QCoro::Task<ControlResponse>
ControlRouter::runRealtimeProbe(std::string baseURL, std::optional<std::string> model, std::optional<std::string> apiKey,
                                std::shared_ptr<const session::RealtimeSessionAdapter> adapter,
                                std::optional<TokenRule> rule)
{
    const auto base = parsedUrl(baseURL);
    if (!base)
        co_return invalid("Invalid WebSocket base URL");
    // The adapter knows how its service places the model in the address, and it may find that no
    // endpoint can be built from the two.
    const auto endpoint = adapter->webSocketURL(*base, model);
    if (!endpoint)
        co_return invalid("Cannot construct WebSocket URL");
    if (!apiKey || apiKey->empty())
        co_return invalid("API key not set");
    // The rule is applied to the built endpoint and not to the base, because the endpoint is where
    // the authorisation header goes.
    if (rule && !tokenMayTravelTo(*rule, *endpoint, true))
        co_return invalid("API key not set");
    session::WebSocketRequest request;
    request.url = *endpoint;
    request.timeout = kSocketBound;
    request.setHeader("Authorization", bearer(*apiKey));
    for (const auto &[name, value] : adapter->additionalHeaders())
        request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    auto probing = pingProbe(std::move(request));
    co_return co_await std::move(probing);
}

// Works like the realtime probe but without an adapter: the configured address is used as it is,
// with no model added and no header besides the authorisation.
QCoro::Task<ControlResponse> ControlRouter::runVolcengineProbe(std::optional<std::string> apiKey,
                                                               std::optional<TokenRule> rule)
{
    const auto endpoint = parsedUrl(m_providerChecks.volcengineRealtimeURL);
    if (!endpoint)
        co_return invalid("Invalid WebSocket base URL");
    if (!apiKey || apiKey->empty())
        co_return invalid("API key not set");
    if (rule && !tokenMayTravelTo(*rule, *endpoint, true))
        co_return invalid("API key not set");
    session::WebSocketRequest request;
    request.url = *endpoint;
    request.timeout = kSocketBound;
    request.setHeader("Authorization", bearer(*apiKey));
    auto probing = pingProbe(std::move(request));
    co_return co_await std::move(probing);
}

// The last step shared by the realtime probes. It opens a socket, sends one ping and reports valid
// only if the ping succeeds within the probe limit; on every way out the socket is cancelled
// before the reply.
QCoro::Task<ControlResponse> ControlRouter::pingProbe(session::WebSocketRequest request)
{
    const session::WebSocketSession sockets(m_providerChecks.clock);
    std::shared_ptr<session::WebSocketTask> task = sockets.makeTask(std::move(request));
    // Started before the ping is sent. Nothing else looks at the handshake, so a failed opening
    // has to show up as a failed ping.
    task->resume();
    // The work shares ownership of the task and ignores the cancellation token, so losing the race
    // does not close the socket. The cancel calls below do that.
    async::Contender<PingOutcome> work = [task](async::CancellationToken) {
        return task->sendPing(kSocketBound);
    };
    auto pinging = async::withTimeout<PingOutcome>(m_providerChecks.clock, m_providerChecks.probeLimit, std::move(work));
    auto outcome = co_await std::move(pinging);
    // Both layers must hold: the outer one says that the ping ended before the limit, the inner
    // one that it succeeded.
    if (outcome && *outcome) {
        task->cancel(session::WebSocketCloseCode::normalClosure);
        co_return valid();
    }
    // The library never sends 1006 on the wire: the connection is dropped
    // without a close frame, which is what the peer sees as 1006.
    task->cancel(session::WebSocketCloseCode::abnormalClosure);
    // Tested before the inner error is read, since after a timeout there is no inner result to
    // take a description from.
    if (!outcome)
        co_return invalid(InferenceError::timeout().describe());
    co_return invalid(outcome->error().description);
}

// Looks for the files on disk with the resolver that the model listing uses, so both judge a model
// by the same required files. Nothing is loaded or run.
ControlResponse ControlRouter::modelFilesCheck(const std::string &model) const
{
    const auto folder = MLXModelDirectoryResolver::modelDirectory(model, m_builtinModelsRoot);
    // A model name that cannot be a folder has no files; its path is only reported.
    const std::filesystem::path path = folder ? *folder : m_builtinModelsRoot / model;
    // A name without a folder counts as missing the full set of required files, so it takes the
    // same path to the "not installed" reply as an incomplete folder.
    const auto missing = folder ? MLXModelDirectoryResolver::missingModelFiles(*folder)
                                : MLXModelDirectoryResolver::requiredFiles();
    if (missing.empty())
        return valid();
    // Put together here and not through invalid(), because this reply also carries the path where
    // the model was expected.
    return ControlResponse::json({{"valid", false},
                                  {"error", "Model not installed locally: " + model},
                                  {"path", path.string()}});
}

} // namespace quillo::control
