/*
 * Runs a realtime transcription session over a WebSocket with JSON messages, while an adapter
 * supplies the service's own message formats. connect opens the socket, starts receiving, then
 * sends the begin messages and the session configuration; endAudio sends the closing messages.
 * Incoming frames reach Core::handleFrame, which turns them into parts for the event stream. In a
 * normal run the stream ends once both a completion signal and a complete part have been seen, in
 * either order. A service error or a lost socket can end it sooner.
 */
#include "quillo/inference/transcribe/session/RealtimeSessionTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUtf8StringView>

#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/core/TranscriptTextJoiner.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"
#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"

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
    // Looks for {"error":{"message":"..."}} first, then for a message at the top level. A message
    // that is not a string is passed over.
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

std::string audioAppendMessage(const QByteArray &chunk)
{
    // The JSON is put together without escaping, which works because base64 contains no quotes or
    // backslashes. The text is about a third longer than the audio: 3200 bytes become 4268
    // characters.
    std::string message = R"({"type":"input_audio_buffer.append","audio":")";
    message += chunk.toBase64().toStdString();
    message += R"("})";
    return message;
}

WebSocketFrame audioAppendFrame(const QByteArray &chunk)
{
    return WebSocketFrame{WebSocketFrame::Kind::text, QByteArray::fromStdString(audioAppendMessage(chunk))};
}

WebSocketFrame textFrame(const std::string &text)
{
    return WebSocketFrame{WebSocketFrame::Kind::text, QByteArray::fromStdString(text)};
}

} // namespace

// The JSON dialects' side of the session: what the service's events mean.
struct RealtimeSessionTransport::Core : WebSocketSessionCore {
    // The base class is initialised before config, so c.trace is copied while c is still whole,
    // and c is moved from afterwards.
    Core(const WebSocketSession &s, RealtimeSessionTransportConfig c, Events events)
        : WebSocketSessionCore(s, c.trace, audioAppendFrame, "audio.append", std::move(events)), config(std::move(c))
    {
    }

    RealtimeSessionTransportConfig config;
    // This flag and the next are tracked apart because the signal and the complete part can come
    // in separate events and in either order.
    bool completionSignalReceived = false;
    bool sawCompletePart = false;
    // The latest streaming texts replace the previous ones, they are not added up. They are kept
    // for the fallback result.
    std::string latestConfirmedText;
    std::string latestProvisionalText;
    // What the caller asked for at connect. The adapter receives it when configuring and parsing,
    // and a fallback result reports it as applied.
    AppliedProcessing sessionRequestedProcessing;

    const RealtimeSessionAdapter &adapter() const { return *config.adapter; }

    std::optional<TranscriptionPart> completionFallbackPart() const
    {
        // Each half is trimmed before joining, so streaming text made of nothing but spaces gives
        // no fallback.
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
        // The part has to be inspected before deliver, which takes it over by move.
        if (const auto *streaming = std::get_if<TranscriptionPart::Streaming>(&part.value())) {
            latestConfirmedText = streaming->confirmed;
            latestProvisionalText = streaming->provisional;
        } else if (part.isComplete()) {
            sawCompletePart = true;
        }
        deliver(std::move(part));
        // Covers a complete part that arrives after the completion signal. The part is delivered
        // first, since finishing ends the stream.
        if (completionSignalReceived && sawCompletePart)
            finishEvents();
    }

    bool handleFrame(const std::shared_ptr<WebSocketTask> &from, const WebSocketFrame &frame) override
    {
        // A frame that cannot be read as a JSON object with a string type is skipped, and returns
        // true just like a handled one. The error event below is the one case that returns false.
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
            // The events end with the service's own message before the socket is dropped, so the
            // cause is reported ahead of the socket's ending.
            finishEvents(InferenceError::transcriptionFailed(errorEventMessage(event)));
            dropSocket(WebSocketCloseCode::abnormalClosure, from);
            return false;
        }
        // One event can carry a part and also signal completion, so both are worked out before
        // either is acted on.
        auto part = adapter().parseMessage(event, type, sessionRequestedProcessing);
        const bool completion = adapter().isCompletionSignal(event, type);
        // Must run before emit, which moves the part away.
        if (config.diagnostic) {
            if (auto line = RealtimeDiagnosticsSupport::makeWSEventMessage(type.toStdString(), part, completion,
                                                                          config.inferenceTrace))
                config.diagnostic(*line);
        }
        // The part goes first so that a complete part in the same event as the signal is already
        // recorded, and no fallback is made on top of it.
        if (part)
            emit(std::move(*part));
        if (completion) {
            completionSignalReceived = true;
            // Some services signal completion without sending a final text. If the adapter allows
            // it, the last streaming text stands in: confirmed "hello" and provisional "world" are
            // joined into one complete result.
            if (!sawCompletePart && adapter().allowsCompletionFallbackFromStreaming()) {
                if (auto fallback = completionFallbackPart())
                    emit(std::move(*fallback));
            }
            // Without a complete part the stream stays open, and emit finishes it when one
            // arrives.
            if (sawCompletePart)
                finishEvents();
        }
        return true;
    }

    // A socket lost after the final result ends the events normally.
    SocketEnding socketEnded(const WebSocketFailure &failure) override
    {
        if (sawCompletePart)
            return {std::nullopt, WebSocketCloseCode::abnormalClosure};
        return {fromSocket(failure), WebSocketCloseCode::abnormalClosure};
    }
};

RealtimeSessionTransport::RealtimeSessionTransport(const WebSocketSession &session, RealtimeSessionTransportConfig config)
    : m_dialect(makeCore<Core>(session, std::move(config)))
{
}

QCoro::Task<Result<void, InferenceError>> RealtimeSessionTransport::connect(AudioFormat format,
                                                                            TranscriptionOptions options,
                                                                            async::CancellationToken cancel)
{
    // The coroutine works through its own copy of the pointer across the waits below, not through
    // this.
    auto core = m_dialect;
    // A transport that has already begun is refused, before the session state below is reset.
    if (!core->begin(core->config.inferenceTrace))
        co_return fail(InferenceError::providerUnavailable("Session transport cannot be reused"));
    core->completionSignalReceived = false;
    core->sawCompletePart = false;
    core->latestConfirmedText.clear();
    core->latestProvisionalText.clear();
    core->sessionRequestedProcessing = options.requestedProcessing;

    const auto &adapter = core->adapter();
    const auto url = adapter.webSocketURL(core->config.baseURL, options.modelId);
    if (!url)
        co_return fail(InferenceError::providerUnavailable("Invalid WebSocket URL"));
    // An empty key counts as no key: no Authorization header is sent and an unencrypted address is
    // accepted.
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

    // The address is redacted before it is logged, and the key is not part of the line.
    core->trace("ws connect url=" + redactedUrl(url->toString(QUrl::FullyEncoded).toStdString()) +
                " adapter=" + adapter.identifier());
    // The socket is kept in a local as well, so that the cleanup below can tell whether the core
    // still uses this one.
    auto task = core->open(std::move(request));
    // Receiving starts before the first send, so an early answer or error from the service can be
    // read while the messages below are still going out.
    core->startReceiving();
    // A cancelled attempt drops the socket, which fails the pending send.
    auto registration = cancel.onCancel([task] { task->cancel(WebSocketCloseCode::abnormalClosure); });

    core->trace("beginTranscription format=" + std::string(rawValue(format.encoding)) + " " +
                std::to_string(format.sampleRate) + "Hz ch=" + std::to_string(format.channels) +
                " model=" + orNil(options.modelId) + " lang=" + orNil(options.language));

    // Cancelling drops the socket, so the pending send fails with an error of its own; that is
    // replaced here by a cancellation. The socket is dropped only if the core still holds the one
    // opened by this attempt.
    auto failConnect = [&](InferenceError error) -> InferenceError {
        if (cancel.isCancelled())
            error = InferenceError::cancelled();
        core->finishEvents(error);
        if (core->task == task)
            core->dropSocket(WebSocketCloseCode::abnormalClosure);
        return error;
    };

    // Each send is awaited before the next starts, which keeps the messages in order, and the
    // first failure ends the attempt.
    for (const auto &message : adapter.beginMessages()) {
        core->trace("ws send (begin): " + adapter.identifier());
        auto sending = Core::sendFrame(task, textFrame(message));
        auto sent = co_await std::move(sending);
        if (!sent)
            co_return fail(failConnect(sent.error()));
    }

    const auto hotwords =
        domain::HotwordPromptBuilder::buildContext(options.hotwords, RealtimeSessionTransport::kHotwordContextBudget);
    // These branches just write to the trace and do not change what is sent. The near-budget line
    // appears when no term was cut: with a budget of 1000, 800 characters log it and 799 do not.
    // The budget test also prevents a division by zero.
    if (hotwords.truncatedCount >= 1) {
        core->trace("hotword context truncated included=" + std::to_string(hotwords.includedTerms.size()) + "/" +
                    std::to_string(hotwords.normalizedTermCount));
    } else if (hotwords.characterBudget >= 1 &&
               static_cast<double>(hotwords.characterCount) / static_cast<double>(hotwords.characterBudget) >= 0.8) {
        core->trace("hotword context near budget chars=" + std::to_string(hotwords.characterCount) + "/" +
                    std::to_string(hotwords.characterBudget));
    }
    // An empty context becomes nullopt, so the adapter can tell "no hotwords" from a text to send.
    const std::optional<std::string> context =
        hotwords.context.empty() ? std::nullopt : std::optional<std::string>(hotwords.context);

    auto message = adapter.sessionConfigMessage(format, options.modelId, options.language, context,
                                                core->sessionRequestedProcessing);
    // The message could not be built, which has nothing to do with cancellation, so the same
    // cleanup runs here without failConnect and keeps the adapter's error.
    if (!message) {
        core->finishEvents(InferenceError::transcriptionFailed(message.error().describe()));
        if (core->task == task)
            core->dropSocket(WebSocketCloseCode::abnormalClosure);
        co_return fail(InferenceError::transcriptionFailed(message.error().describe()));
    }
    core->trace("ws send (session.update): " + adapter.identifier());
    auto sending = Core::sendFrame(task, textFrame(*message));
    auto sent = co_await std::move(sending);
    if (!sent)
        co_return fail(failConnect(sent.error()));
    // A cancellation may come just as the last send succeeds, and connect must not then report
    // success.
    if (cancel.isCancelled())
        co_return fail(failConnect(InferenceError::cancelled()));
    co_return VoidResult{};
}

QCoro::Task<Result<void, InferenceError>> RealtimeSessionTransport::endAudio()
{
    auto core = m_dialect;
    if (!core->task)
        co_return fail(notConnected());
    for (const auto &message : core->adapter().endOfAudioMessages()) {
        // Checked again before each message because the socket can go away while the previous send
        // is awaited.
        if (!core->task)
            co_return fail(notConnected());
        core->trace("ws send (end): " + message);
        auto sending = Core::sendFrame(core->task, textFrame(message));
        auto sent = co_await std::move(sending);
        // A failed send is returned as it is, and the remaining messages are not sent.
        if (!sent)
            co_return sent;
    }
    co_return VoidResult{};
}

} // namespace quillo::inference::transcribe::session
