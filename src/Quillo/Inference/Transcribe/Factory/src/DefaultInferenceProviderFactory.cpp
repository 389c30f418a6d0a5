#include "quillo/inference/transcribe/factory/DefaultInferenceProviderFactory.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <string_view>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/core/CloudTokenDestination.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/inference/transcribe/realtime/ChatCompletionASRProvider.h"
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/inference/transcribe/realtime/VolcengineRealtimeInferenceProvider.h"

namespace quillo::inference::transcribe::factory {

namespace {

// The trailing space is part of the match: "[PERF] total" starts with this prefix, "[PERF]total"
// does not.
constexpr std::string_view kPerfPrefix = "[PERF] ";

// The configured text as an address; none when it does not parse (an empty
// text, characters an address cannot hold).
std::optional<QUrl> parsedURL(const std::string &text)
{
    // StrictMode rejects malformed text, where QUrl's default mode would try to repair it. Only
    // the syntax is judged; the scheme is not compared with what the recogniser speaks.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid())
        return std::nullopt;
    return url;
}

// The account's token of the provider's kind when it may travel to `url`,
// the provider's address; nothing otherwise.
std::optional<std::string> tokenFor(const AIProviderConfig &config, const std::optional<QUrl> &url,
                                    const CloudTokenLookup &tokens)
{
    const auto key = config.kind.cloudTokenKey();
    // The order of the tests matters: the key and the address are dereferenced only once both are
    // known to be there.
    if (!key || !url || !core::cloudTokenMayTravelTo(*key, *url))
        return std::nullopt;
    return config.apiKey(tokens);
}

std::shared_ptr<core::InferenceProvider> unavailable(std::string reason)
{
    // The caller gets an ordinary provider object, so it needs no null check; the reason travels
    // inside it.
    return std::make_shared<core::UnavailableInferenceProvider>(std::move(reason));
}

} // namespace

// Only references and a pointer are kept. A null `reporting` turns off the breadcrumbs and leaves
// the metric sinks unset.
DefaultInferenceProviderFactory::DefaultInferenceProviderFactory(core::Logger &logger,
                                                                 const settings::SettingsStore &settings,
                                                                 const CloudTokenLookup &tokens,
                                                                 reporting::SentryIntegration *reporting)
    : m_logger(logger), m_settings(settings), m_tokens(tokens), m_reporting(reporting)
{
}

const QUrl &DefaultInferenceProviderFactory::dashScopeRealtimeBaseURL()
{
    // Built once, on first use, and kept for the life of the process, so the returned reference
    // stays valid.
    static const QUrl url(QString::fromUtf8(ProviderKind::dashScopeRealtimeBaseURL));
    return url;
}

const QUrl &DefaultInferenceProviderFactory::volcengineRealtimeBaseURL()
{
    static const QUrl url(QString::fromUtf8(ProviderKind::volcengineRealtimeBaseURL));
    return url;
}

void DefaultInferenceProviderFactory::log(const std::string &line) const
{
    // Writes directly on the calling thread, unlike the sinks below, so it is for code already on
    // the main thread.
    m_logger.log(line);
}

MessageSink DefaultInferenceProviderFactory::makeTraceSink() const
{
    // A QPointer becomes null when its object is destroyed. The sink may be called, and its posted
    // work may run, after that, so both pointers are tested at the moment of use.
    QPointer<core::Logger> logger(&m_logger);
    QPointer<const settings::SettingsStore> settings(&m_settings);
    return [logger, settings](const std::string &message) {
        // The switch is read when the message reaches the main thread, not
        // when it was written.
        async::postToMainThread([logger, settings, message] {
            if (logger && settings && settings->debugTraceEnabled())
                logger->log(message);
        });
    };
}

MessageSink DefaultInferenceProviderFactory::makePerfSink() const
{
    QPointer<core::Logger> logger(&m_logger);
    return [logger](const std::string &message) {
        // The message is captured by copy, because the caller's string may be gone when the posted
        // function runs.
        async::postToMainThread([logger, message] {
            if (logger)
                logger->log(message);
        });
    };
}

MessageSink DefaultInferenceProviderFactory::makeDiagnosticSink() const
{
    QPointer<core::Logger> logger(&m_logger);
    // Unlike the logger, this plain pointer does not notice destruction, so the reporting object
    // has to outlive every posted message.
    reporting::SentryIntegration *reporting = m_reporting;
    return [logger, reporting](const std::string &message) {
        async::postToMainThread([logger, reporting, message] {
            // Without a logger the breadcrumb is dropped too, so the log and the breadcrumbs tell
            // the same story.
            if (!logger)
                return;
            logger->log(message);
            if (reporting)
                reporting->addBreadcrumb("info", "asr_session", message);
        });
    };
}

ondevice::MLXInferenceProvider::Sinks DefaultInferenceProviderFactory::makeOnDeviceSinks() const
{
    ondevice::MLXInferenceProvider::Sinks sinks;
    sinks.trace = makeTraceSink();
    sinks.perf = makePerfSink();
    QPointer<core::Logger> logger(&m_logger);
    // The level is ignored: info and error messages are written alike.
    sinks.diagnostics = [logger](ondevice::DiagnosticLevel, const std::string &message) {
        // The recogniser hands its performance lines to both channels; the
        // perf sink has written them already.
        if (std::string_view(message).starts_with(kPerfPrefix))
            return;
        async::postToMainThread([logger, message] {
            if (logger)
                logger->log(message);
        });
    };
    // Metrics go straight to the reporting object on whichever thread the recogniser calls from;
    // they are not posted to the main thread as the log lines are.
    if (reporting::SentryIntegration *reporting = m_reporting) {
        sinks.metrics.metricGauge = [reporting](std::string key, double value, core::MetricAttributes attributes) {
            reporting->metricGauge(key, value, attributes);
        };
        sinks.metrics.metricDistributionMs = [reporting](std::string key, double valueMs,
                                                         core::MetricAttributes attributes) {
            reporting->metricDistributionMs(key, valueMs, attributes);
        };
    }
    return sinks;
}

std::shared_ptr<core::InferenceProvider> DefaultInferenceProviderFactory::makeProvider(const AIProviderConfig &config)
{
    using realtime::RealtimeInferenceProvider;
    using realtime::RealtimeInferenceProviderConfig;
    const auto tokenTo = [&](const std::optional<QUrl> &url) {
        auto token = tokenFor(config, url, m_tokens);
        // Tells two empty results apart. An account without a token passes silently; a token that
        // exists but was refused for this address leaves a line, which names the redacted address
        // and never the token.
        if (!token && config.apiKey(m_tokens))
            log("Transcribe provider: cloud token withheld from " +
                (url ? redactedUrl(url->toString().toStdString()) : std::string("an invalid address")) +
                ", which is not its service's");
        return token;
    };

    // std::visit needs a handler for every kind, so a new kind without one does not compile. The
    // handlers spell out their return type because they build different classes and must all
    // return the same pointer type.
    return std::visit(
        Overloaded{
            [&](const BuiltinProviderConfig &builtin) -> std::shared_ptr<core::InferenceProvider> {
                auto provider = std::make_shared<ondevice::MLXInferenceProvider>(builtin.model, makeOnDeviceSinks());
                log("Transcribe provider: built-in (model=" + builtin.model + ")");
                return provider;
            },
            [&](const DashScopeRealtimeProviderConfig &dashScope) -> std::shared_ptr<core::InferenceProvider> {
                RealtimeInferenceProviderConfig realtimeConfig;
                realtimeConfig.adapter = std::make_shared<const realtime::DashScopeRealtimeAdapter>();
                realtimeConfig.baseURL = dashScopeRealtimeBaseURL();
                // The check uses the address just stored in the configuration, so the token is
                // cleared for the same address the recogniser is given.
                realtimeConfig.apiKey = tokenTo(realtimeConfig.baseURL);
                realtimeConfig.defaultModel = dashScope.model;
                realtimeConfig.trace = makeTraceSink();
                realtimeConfig.diagnostic = makeDiagnosticSink();
                auto provider = std::make_shared<RealtimeInferenceProvider>(std::move(realtimeConfig));
                log("Transcribe provider: realtime-dashscope model=" + dashScope.model);
                return provider;
            },
            [&](const OpenAIRealtimeProviderConfig &openAI) -> std::shared_ptr<core::InferenceProvider> {
                const auto baseURL = parsedURL(openAI.baseURL);
                // Leaves before any token is looked up, so an address that does not parse produces
                // only the reason, with the configured text redacted.
                if (!baseURL)
                    return unavailable(kInvalidWebSocketURL + redactedUrl(openAI.baseURL));
                RealtimeInferenceProviderConfig realtimeConfig;
                realtimeConfig.adapter = std::make_shared<const realtime::OpenAIRealtimeAdapter>();
                realtimeConfig.baseURL = *baseURL;
                realtimeConfig.apiKey = tokenTo(baseURL);
                realtimeConfig.defaultModel = openAI.model;
                realtimeConfig.trace = makeTraceSink();
                realtimeConfig.diagnostic = makeDiagnosticSink();
                auto provider = std::make_shared<RealtimeInferenceProvider>(std::move(realtimeConfig));
                log("Transcribe provider: realtime-openai (" + redactedUrl(openAI.baseURL) + ") model=" + openAI.model);
                return provider;
            },
            [&](const ChatCompletionASRProviderConfig &chat) -> std::shared_ptr<core::InferenceProvider> {
                const auto baseURL = parsedURL(chat.baseURL);
                if (!baseURL)
                    return unavailable(kInvalidHTTPURL + redactedUrl(chat.baseURL));
                realtime::ChatCompletionASRConfig chatConfig;
                chatConfig.baseURL = *baseURL;
                // No token, whether absent or withheld, becomes an empty string here; the
                // recogniser is built all the same.
                chatConfig.apiKey = tokenTo(baseURL).value_or("");
                chatConfig.timeoutSeconds = kChatCompletionTimeoutSeconds;
                chatConfig.defaultModel = chat.model;
                // Its own network access; each request is limited by the
                // timeout and the whole exchange by twice that.
                realtime::ChatCompletionASREnvironment environment;
                QPointer<core::Logger> logger(&m_logger);
                // The line is a view, good only during the call, so it is logged at once; posting
                // it for later would need an owned copy.
                environment.log = [logger](std::string_view line) {
                    if (logger)
                        logger->log(line);
                };
                auto provider = std::make_shared<realtime::ChatCompletionASRProvider>(std::move(chatConfig),
                                                                                      std::move(environment));
                log("Transcribe provider: chat-completion-asr (" + redactedUrl(chat.baseURL) + ") model=" + chat.model);
                return provider;
            },
            [&](const OpenAIChatProviderConfig &) -> std::shared_ptr<core::InferenceProvider> {
                // Nothing is logged for this kind: the reason inside the returned provider is the
                // only trace of the refusal.
                return unavailable(kChatProviderReason);
            },
            [&](const VolcengineRealtimeProviderConfig &) -> std::shared_ptr<core::InferenceProvider> {
                // The kind's own settings are not read: the address is fixed and no default model
                // is passed, which is why the log line below names none.
                realtime::VolcengineRealtimeInferenceProviderConfig volcengineConfig;
                volcengineConfig.baseURL = volcengineRealtimeBaseURL();
                volcengineConfig.apiKey = tokenTo(volcengineConfig.baseURL);
                volcengineConfig.trace = makeTraceSink();
                volcengineConfig.diagnostic = makeDiagnosticSink();
                auto provider = std::make_shared<realtime::VolcengineRealtimeInferenceProvider>(std::move(volcengineConfig));
                log("Transcribe provider: realtime-volcengine");
                return provider;
            },
        },
        config.kind.value());
}

} // namespace quillo::inference::transcribe::factory
