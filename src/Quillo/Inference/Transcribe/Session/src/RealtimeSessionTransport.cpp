#include "quillo/inference/transcribe/session/RealtimeSessionTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUtf8StringView>

#include "quillo/async/TaskScope.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/core/TranscriptTextJoiner.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"
#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"
#include "quillo/inference/transcribe/session/SessionTransportEvents.h"
#include "quillo/inference/transcribe/session/WebSocketAudioLane.h"

namespace quillo::inference::transcribe::session {

namespace {

using VoidResult = Result<void, InferenceError>;

InferenceError notConnected()
{
    return InferenceError::providerUnavailable("WebSocket not connected");
}

InferenceError fromSocket(const WebSocketFailure &failure)
{
    return InferenceError::networkError(failure.description);
}

std::string orNil(const std::optional<std::string> &value)
{
    return value ? *value : std::string("(nil)");
}

// The message of a service "error" event.
std::string errorEventMessage(const QJsonObject &event)
{
    const auto nested = event.value(QStringLiteral("error"));
    if (nested.isObject()) {
        const auto message = nested.toObject().value(QStringLiteral("message"));
        if (message.isString())
            return message.toString().toStdString();
    }
    const auto message = event.value(QStringLiteral("message"));
    if (message.isString())
        return message.toString().toStdString();
    return "Unknown error";
}

} // namespace

struct RealtimeSessionTransport::Core : std::enable_shared_from_this<Core> {
    Core(const WebSocketSession &s, RealtimeSessionTransportConfig c,
         async::AsyncChannel<TranscriptionPart, InferenceError> channel)
        : session(s), config(std::move(c)), eventsContinuation(std::move(channel))
    {
    }

    const WebSocketSession &session;
    RealtimeSessionTransportConfig config;
    std::string tracePrefix = "[TRACE] ";
    std::shared_ptr<WebSocketTask> task;
    async::TaskScope receiverTask;
    bool connected = false;
    bool closed = false;
    async::AsyncChannel<TranscriptionPart, InferenceError> eventsContinuation;
    bool eventsFinished = false;
    bool completionSignalReceived = false;
    bool sawCompletePart = false;
    std::string latestConfirmedText;
    std::string latestProvisionalText;
    // Counted by send() and by the audio lane, which may run on another thread.
    std::shared_ptr<SentAudioCount> sentAudio = std::make_shared<SentAudioCount>();
    AppliedProcessing sessionRequestedProcessing;

    void traceAudio(SentAudioCount::Figures figures) const
    {
        trace("ws send audio.append chunks=" + std::to_string(figures.chunks) +
              " bytes_total=" + std::to_string(figures.bytes));
    }

    const RealtimeSessionAdapter &adapter() const { return *config.adapter; }

    void trace(const std::string &text) const
    {
        if (config.trace)
            config.trace(tracePrefix + text);
    }

    void finishEvents(std::optional<InferenceError> error = std::nullopt)
    {
        if (eventsFinished)
            return;
        eventsFinished = true;
        if (error)
            eventsContinuation.finish(std::move(*error));
        else
            eventsContinuation.finish();
    }

    // Gives up on the socket after a failure.
    void dropSocket()
    {
        if (task)
            task->cancel(WebSocketCloseCode::abnormalClosure);
        task.reset();
    }

    void shutDown()
    {
        closed = true;
        receiverTask.cancelAll();
        if (task)
            task->cancel(WebSocketCloseCode::normalClosure);
        task.reset();
    }

    void close()
    {
        if (closed)
            return;
        shutDown();
        finishEvents();
    }

    void handleEventsTermination()
    {
        if (!closed)
            shutDown();
    }

    std::optional<TranscriptionPart> completionFallbackPart() const
    {
        auto text = core::TranscriptTextJoiner::append(unicode::trimmed(latestConfirmedText),
                                                       unicode::trimmed(latestProvisionalText));
        if (text.empty())
            return std::nullopt;
        TranscriptionResult result;
        result.text = std::move(text);
        result.appliedProcessing = sessionRequestedProcessing;
        return TranscriptionPart::complete(std::move(result));
    }

    void emit(TranscriptionPart part)
    {
        if (const auto *streaming = std::get_if<TranscriptionPart::Streaming>(&part.value())) {
            latestConfirmedText = streaming->confirmed;
            latestProvisionalText = streaming->provisional;
        } else if (part.isComplete()) {
            sawCompletePart = true;
        }
        eventsContinuation.send(std::move(part));
        if (completionSignalReceived && sawCompletePart)
            finishEvents();
    }

    // Returns false when the loop must end.
    bool handleFrame(const WebSocketFrame &frame)
    {
        if (frame.kind == WebSocketFrame::Kind::binary && !QUtf8StringView(frame.data).isValidUtf8())
            return true;
        QJsonParseError error{};
        const auto document = QJsonDocument::fromJson(frame.data, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return true;
        const QJsonObject event = document.object();
        const auto typeValue = event.value(QStringLiteral("type"));
        if (!typeValue.isString())
            return true;
        const QString type = typeValue.toString();
        trace("ws recv type=" + type.toStdString());

        if (type == QStringLiteral("error")) {
            finishEvents(InferenceError::transcriptionFailed(errorEventMessage(event)));
            dropSocket();
            return false;
        }
        auto part = adapter().parseMessage(event, type, sessionRequestedProcessing);
        const bool completion = adapter().isCompletionSignal(event, type);
        if (config.diagnostic) {
            if (auto line = RealtimeDiagnosticsSupport::makeWSEventMessage(type.toStdString(), part, completion,
                                                                          config.inferenceTrace))
                config.diagnostic(*line);
        }
        if (part)
            emit(std::move(*part));
        if (completion) {
            completionSignalReceived = true;
            if (!sawCompletePart && adapter().allowsCompletionFallbackFromStreaming()) {
                if (auto fallback = completionFallbackPart())
                    emit(std::move(*fallback));
            }
            if (sawCompletePart)
                finishEvents();
        }
        return true;
    }
};

namespace {

QCoro::Task<> receiveLoop(std::weak_ptr<RealtimeSessionTransport::Core> weak, async::CancellationToken token)
{
    while (true) {
        std::shared_ptr<WebSocketTask> task;
        {
            auto core = weak.lock();
            if (!core || !core->task || token.isCancelled())
                co_return;
            task = core->task;
        }
        auto frame = co_await task->receive(token);
        if (token.isCancelled())
            co_return;
        auto core = weak.lock();
        if (!core)
            co_return;
        if (!frame) {
            if (core->sawCompletePart)
                core->finishEvents();
            else
                core->finishEvents(fromSocket(frame.error()));
            task->cancel(WebSocketCloseCode::abnormalClosure);
            if (core->task == task)
                core->task.reset();
            co_return;
        }
        if (!core->handleFrame(*frame))
            co_return;
    }
}

std::string audioAppendMessage(const QByteArray &chunk)
{
    std::string message = R"({"type":"input_audio_buffer.append","audio":")";
    message += chunk.toBase64().toStdString();
    message += R"("})";
    return message;
}

// Sends one text frame on `task`, failing as the socket does.
QCoro::Task<VoidResult> sendFrame(std::shared_ptr<WebSocketTask> task, std::string text)
{
    auto sending = task->sendText(QByteArray::fromStdString(text));
    auto sent = co_await std::move(sending);
    if (!sent)
        co_return fail(fromSocket(sent.error()));
    co_return VoidResult{};
}

} // namespace

RealtimeSessionTransport::RealtimeSessionTransport(const WebSocketSession &session, RealtimeSessionTransportConfig config)
{
    m_core = makeSessionTransportCore<Core>(m_events, session, std::move(config));
}

RealtimeSessionTransport::~RealtimeSessionTransport()
{
    m_core->close();
}

QCoro::Task<Result<void, InferenceError>> RealtimeSessionTransport::connect(AudioFormat format,
                                                                            TranscriptionOptions options,
                                                                            async::CancellationToken cancel)
{
    auto core = m_core;
    if (core->connected)
        co_return fail(InferenceError::providerUnavailable("Session transport cannot be reused"));
    core->connected = true;
    core->eventsFinished = false;
    core->completionSignalReceived = false;
    core->sawCompletePart = false;
    core->latestConfirmedText.clear();
    core->latestProvisionalText.clear();
    core->sentAudio = std::make_shared<SentAudioCount>();
    core->sessionRequestedProcessing = options.requestedProcessing;
    core->tracePrefix = core->config.inferenceTrace.prefix("TRACE");

    const auto &adapter = core->adapter();
    const auto url = adapter.webSocketURL(core->config.baseURL, options.modelId);
    if (!url)
        co_return fail(InferenceError::providerUnavailable("Invalid WebSocket URL"));
    const bool hasKey = core->config.apiKey && !core->config.apiKey->empty();
    // A bearer credential never travels unencrypted beyond this machine.
    if (hasKey && url->scheme() != QStringLiteral("wss") && !isLoopbackUrl(*url))
        co_return fail(InferenceError::providerUnavailable("A credential needs a secure WebSocket address (wss)"));

    WebSocketRequest request;
    request.url = *url;
    if (hasKey)
        request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + *core->config.apiKey));
    for (const auto &[name, value] : adapter.additionalHeaders())
        request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

    core->trace("ws connect url=" + redactedUrl(url->toString(QUrl::FullyEncoded).toStdString()) +
                " adapter=" + adapter.identifier());
    auto task = core->session.makeTask(std::move(request));
    core->task = task;
    task->resume();
    std::weak_ptr<Core> weak = core;
    core->receiverTask.start([weak](async::CancellationToken token) { return receiveLoop(weak, token); });
    // A cancelled attempt drops the socket, which fails the pending send.
    auto registration = cancel.onCancel([task] { task->cancel(WebSocketCloseCode::abnormalClosure); });

    core->trace("beginTranscription format=" + std::string(rawValue(format.encoding)) + " " +
                std::to_string(format.sampleRate) + "Hz ch=" + std::to_string(format.channels) +
                " model=" + orNil(options.modelId) + " lang=" + orNil(options.language));

    auto failConnect = [&](InferenceError error) -> InferenceError {
        if (cancel.isCancelled())
            error = InferenceError::cancelled();
        core->finishEvents(error);
        if (core->task == task)
            core->dropSocket();
        return error;
    };

    for (const auto &message : adapter.beginMessages()) {
        core->trace("ws send (begin): " + adapter.identifier());
        auto sending = sendFrame(task, message);
        auto sent = co_await std::move(sending);
        if (!sent)
            co_return fail(failConnect(sent.error()));
    }

    const auto hotwords =
        domain::HotwordPromptBuilder::buildContext(options.hotwords, RealtimeSessionTransport::kHotwordContextBudget);
    if (hotwords.truncatedCount >= 1) {
        core->trace("hotword context truncated included=" + std::to_string(hotwords.includedTerms.size()) + "/" +
                    std::to_string(hotwords.normalizedTermCount));
    } else if (hotwords.characterBudget >= 1 &&
               static_cast<double>(hotwords.characterCount) / static_cast<double>(hotwords.characterBudget) >= 0.8) {
        core->trace("hotword context near budget chars=" + std::to_string(hotwords.characterCount) + "/" +
                    std::to_string(hotwords.characterBudget));
    }
    const std::optional<std::string> context =
        hotwords.context.empty() ? std::nullopt : std::optional<std::string>(hotwords.context);

    auto message = adapter.sessionConfigMessage(format, options.modelId, options.language, context,
                                                core->sessionRequestedProcessing);
    if (!message) {
        core->finishEvents(InferenceError::transcriptionFailed(message.error().describe()));
        if (core->task == task)
            core->dropSocket();
        co_return fail(InferenceError::transcriptionFailed(message.error().describe()));
    }
    core->trace("ws send (session.update): " + adapter.identifier());
    auto sending = sendFrame(task, *message);
    auto sent = co_await std::move(sending);
    if (!sent)
        co_return fail(failConnect(sent.error()));
    if (cancel.isCancelled())
        co_return fail(failConnect(InferenceError::cancelled()));
    co_return VoidResult{};
}

QCoro::Task<Result<void, InferenceError>> RealtimeSessionTransport::send(QByteArray chunk)
{
    auto core = m_core;
    if (!core->task)
        co_return fail(notConnected());
    std::string message = audioAppendMessage(chunk);
    if (auto figures = core->sentAudio->count(chunk.size()))
        core->traceAudio(*figures);
    auto sending = sendFrame(core->task, std::move(message));
    co_return co_await std::move(sending);
}

QCoro::Task<Result<void, InferenceError>> RealtimeSessionTransport::endAudio()
{
    auto core = m_core;
    if (!core->task)
        co_return fail(notConnected());
    for (const auto &message : core->adapter().endOfAudioMessages()) {
        if (!core->task)
            co_return fail(notConnected());
        core->trace("ws send (end): " + message);
        auto sending = sendFrame(core->task, message);
        auto sent = co_await std::move(sending);
        if (!sent)
            co_return sent;
    }
    co_return VoidResult{};
}

std::shared_ptr<SessionAudioLane> RealtimeSessionTransport::audioLane()
{
    if (!m_core->task)
        return nullptr;
    std::weak_ptr<Core> weak = m_core;
    return std::make_shared<WebSocketAudioLane>(
        m_core->task->frameSender(),
        [](const QByteArray &chunk) {
            return WebSocketFrame{WebSocketFrame::Kind::text, QByteArray::fromStdString(audioAppendMessage(chunk))};
        },
        m_core->sentAudio,
        [weak](SentAudioCount::Figures figures) {
            if (auto core = weak.lock())
                core->traceAudio(figures);
        });
}

core::TranscriptionPartStream &RealtimeSessionTransport::events()
{
    return m_events;
}

QCoro::Task<> RealtimeSessionTransport::close()
{
    m_core->close();
    co_return;
}

} // namespace quillo::inference::transcribe::session
