/*
 * Speaks Volcengine's binary protocol over one WebSocket session and turns the replies into
 * transcription parts. A JSON configuration frame goes out first, and only then does receiving
 * start; an empty frame marked as last ends the audio. In between, server frames are decoded and
 * their text sorted into confirmed and provisional, which Core keeps for the whole session. That
 * state also decides how a closed socket is read: after the end of the audio it is the normal end,
 * perhaps with a complete part made from leftover text. A transport serves one session.
 */
#include "quillo/inference/transcribe/realtime/VolcengineSessionTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/core/TranscriptTextJoiner.h"
#include "quillo/inference/transcribe/realtime/VolcengineBinaryProtocol.h"
#include "quillo/inference/transcribe/realtime/VolcengineHandshake.h"
#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using session::WebSocketCloseCode;
using session::WebSocketFrame;
using session::WebSocketTask;
using Protocol = VolcengineBinaryProtocol;
using VoidResult = Result<void, InferenceError>;

constexpr const char *kFinalType = "volcengine.server_response.final";
constexpr const char *kPartialType = "volcengine.server_response.partial";
constexpr const char *kSessionCompleteType = "volcengine.session_complete";

InferenceError fromSocket(const session::WebSocketFailure &failure)
{
    return InferenceError::networkError(failure.description);
}

std::string hex(unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// The session configuration of the full client request, compact UTF-8 JSON.
QByteArray buildConfigJSON(const std::string &connectId, const AudioFormat &format, const TranscriptionOptions &options)
{
    QJsonObject request{
        {"model_name", "bigmodel"},
        {"enable_itn", options.requestedProcessing.contains(AppliedProcessing::itn)},
        {"enable_punc", true},
        {"enable_ddc", true},
        {"result_type", "single"},
        {"show_utterances", true},
    };
    if (!options.hotwords.empty()) {
        QJsonArray hotwords;
        for (const auto &word : options.hotwords)
            hotwords.append(QJsonObject{{"word", QString::fromStdString(word)}});
        const auto context = QJsonDocument(QJsonObject{{"hotwords", hotwords}}).toJson(QJsonDocument::Compact);
        // The context is a JSON document carried inside a JSON string, for example
        // {"hotwords":[{"word":"Qt"}]}, so it is serialized first and inserted as text. Without
        // hotwords the corpus key is left out.
        request.insert("corpus", QJsonObject{{"context", QString::fromUtf8(context)}});
    }
    // Built last because the object takes its own copy of request: a key inserted into request
    // after this would not reach the output.
    const QJsonObject config{
        {"user", QJsonObject{{"uid", QString::fromStdString(connectId)}}},
        {"audio", QJsonObject{{"format", "pcm"},
                              {"rate", static_cast<qint64>(format.sampleRate)},
                              {"bits", 16},
                              {"channel", static_cast<qint64>(format.channels)},
                              {"codec", "raw"}}},
        {"request", request},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

// A JSON value in its plain textual form: a number as its digits, a string
// as itself.
std::string plainText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers below 9.0e15 are held exactly by a double and fit a long long, so 1234.0
        // prints as "1234". Others get up to 17 significant digits, so 1.5 stays "1.5".
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return std::to_string(static_cast<long long>(number));
        return QString::number(number, 'g', 17).toStdString();
    }
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return "null";
    }
    return "null";
}

// The message of an error frame's payload.
std::string extractErrorMessage(const QByteArray &payload)
{
    const auto document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return "Unknown Volcengine error";
    const QJsonObject object = document.object();
    if (const auto message = object.value("message"); message.isString())
        return message.toString().toStdString();
    // An error value that is an object, not a string, falls through to the code. A payload of
    // {"code": 7} gives "Volcengine server error (code: 7)".
    if (const auto error = object.value("error"); error.isString())
        return error.toString().toStdString();
    const auto code = object.value("code");
    return "Volcengine server error (code: " + (code.isUndefined() ? std::string("unknown") : plainText(code)) + ")";
}

// The utterances of a result: an array whose elements are all objects, else none.
std::optional<QJsonArray> utterancesOf(const QJsonObject &result)
{
    const auto value = result.value("utterances");
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // One element of another type discards the whole list, so the caller falls back to the
    // result's plain text instead of showing a part of it.
    for (const auto &element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

// Handed to the base class to wrap audio chunks. The false marks a chunk as not the last; only
// endAudio sends the frame that carries the last mark.
session::WebSocketFrame audioFrame(const QByteArray &chunk)
{
    return session::WebSocketFrame{session::WebSocketFrame::Kind::binary, Protocol::audioOnlyRequest(chunk, false)};
}

} // namespace

// Volcengine's side of the session: its binary frames and what they mean.
struct VolcengineSessionTransport::Core : session::WebSocketSessionCore {
    // The base class is initialized before config, so c.trace is read before c is moved from.
    Core(const session::WebSocketSession &s, VolcengineSessionTransportConfig c, Events events)
        : WebSocketSessionCore(s, c.trace, audioFrame, "audio", std::move(events)), config(std::move(c))
    {
    }

    VolcengineSessionTransportConfig config;
    // Set by endAudio before its frame goes out; socketEnded reads it to tell a normal close from
    // a failure.
    bool terminationRequested = false;
    // Grows with each complete part taken from a server result and goes out again in the streaming
    // parts, so a receiver gets the confirmed text so far, not just the newest piece.
    std::string confirmedText;
    // Replaced by each usable partial result and cleared by a final one with text; the fallback
    // part draws on it.
    std::string latestProvisionalText;
    bool sawCompletePart = false;
    AppliedProcessing requestedProcessing;

    void diagnose(const char *rawType, const std::optional<TranscriptionPart> &part, bool completion) const
    {
        if (!config.diagnostic)
            return;
        if (auto line = session::RealtimeDiagnosticsSupport::makeWSEventMessage(rawType, part, completion,
                                                                                config.inferenceTrace))
            config.diagnostic(*line);
    }

    TranscriptionResult resultWithText(std::string text) const
    {
        TranscriptionResult result;
        result.text = std::move(text);
        // Taken from the request, the same choice that set enable_itn in the configuration; no
        // other requested processing is reported here.
        if (requestedProcessing.contains(AppliedProcessing::itn))
            result.appliedProcessing = AppliedProcessing{AppliedProcessing::itn};
        return result;
    }

    // Described to the diagnostic sink, then delivered.
    void emit(const char *rawType, TranscriptionPart part)
    {
        // Comes before the move, because diagnose still needs the part's content.
        diagnose(rawType, part, false);
        deliver(std::move(part));
    }

    void handleResponsePayload(const QByteArray &payload, bool isFinal)
    {
        const char *rawType = isFinal ? kFinalType : kPartialType;
        const auto document = QJsonDocument::fromJson(payload);
        if (!document.isObject())
            return;
        const auto resultValue = document.object().value("result");
        if (!resultValue.isObject())
            return;
        const QJsonObject result = resultValue.toObject();
        const auto textValue = result.value("text");
        if (!textValue.isString())
            return;
        const std::string text = textValue.toString().toStdString();

        if (isFinal) {
            // A blank final result leaves the state alone, so earlier provisional text survives.
            // With "hello" pending and no complete part so far, a close after endAudio still
            // delivers "hello" as complete.
            if (unicode::isBlank(text))
                return;
            sawCompletePart = true;
            confirmedText = core::TranscriptTextJoiner::append(confirmedText, text);
            latestProvisionalText.clear();
            // The complete part carries only the new text; the streaming part after it carries the
            // whole confirmed text with nothing provisional.
            emit(rawType, TranscriptionPart::complete(resultWithText(text)));
            emit(rawType, TranscriptionPart::streaming(confirmedText, ""));
            return;
        }

        std::string definite;
        std::string provisional;
        const auto utterances = utterancesOf(result);
        // With an empty or unusable list nothing is marked definite, so the whole text counts as
        // provisional.
        if (utterances && !utterances->isEmpty()) {
            for (const auto &element : *utterances) {
                const QJsonObject utterance = element.toObject();
                const auto utteranceText = utterance.value("text");
                const std::string piece = utteranceText.isString() ? utteranceText.toString().toStdString() : "";
                const auto isDefinite = utterance.value("definite");
                // A missing or non-boolean mark counts as provisional. At the start of a session,
                // "good day" (definite) and "how" give a complete part "good day", then a
                // streaming part with "how" as its provisional text.
                if (isDefinite.isBool() && isDefinite.toBool())
                    definite = core::TranscriptTextJoiner::append(definite, piece);
                else
                    provisional = core::TranscriptTextJoiner::append(provisional, piece);
            }
        } else {
            provisional = text;
        }
        if (!definite.empty()) {
            sawCompletePart = true;
            confirmedText = core::TranscriptTextJoiner::append(confirmedText, definite);
            emit(rawType, TranscriptionPart::complete(resultWithText(definite)));
        }
        // Assigned, not appended: each partial result stands for the open text as it now is, and
        // one without provisional text clears it.
        latestProvisionalText = provisional;
        emit(rawType, TranscriptionPart::streaming(confirmedText, provisional));
    }

    std::optional<TranscriptionPart> completionFallbackPart() const
    {
        // Wherever confirmedText grows, sawCompletePart is set too, so when the fallback is really
        // used its text comes from the provisional side.
        auto text = core::TranscriptTextJoiner::append(unicode::trimmed(confirmedText),
                                                       unicode::trimmed(latestProvisionalText));
        if (text.empty())
            return std::nullopt;
        return TranscriptionPart::complete(resultWithText(std::move(text)));
    }

    void emitTerminationFallbackIfNeeded(const std::string &context)
    {
        if (sawCompletePart) {
            trace("ws " + context + ": complete already observed, skip fallback");
            return;
        }
        auto part = completionFallbackPart();
        if (!part) {
            trace("ws " + context + ": no fallback text confirmed_len=" +
                  std::to_string(unicode::graphemeCount(confirmedText)) +
                  " provisional_len=" + std::to_string(unicode::graphemeCount(latestProvisionalText)));
            return;
        }
        sawCompletePart = true;
        trace("ws " + context + ": emit fallback complete len=" +
              std::to_string(unicode::graphemeCount(part->completeResult()->text)));
        // Goes to deliver directly, so no diagnostic line is written for it. The length was traced
        // above because the part is moved from here.
        deliver(std::move(*part));
    }

    bool handleFrame(const std::shared_ptr<WebSocketTask> &from, const WebSocketFrame &message) override
    {
        auto frame = Protocol::parseServerFrame(message.data);
        // An undecodable frame is traced and skipped without ending the session. This method
        // returns false only after a server error.
        if (!frame) {
            trace("ws recv frame parse error: " + frame.error().caseDescription());
            return true;
        }
        trace("ws recv messageType=0x" + hex(frame->messageType) + " flags=" + std::to_string(frame->flags));
        switch (frame->messageType) {
        case Protocol::kFullServerResponse: {
            const bool isFinal = (frame->flags & Protocol::kLastPacketFlag) != 0;
            // Noted from the flag alone, so the completion reaches the diagnostics even when the
            // payload holds no usable text.
            if (isFinal)
                diagnose(kSessionCompleteType, std::nullopt, true);
            handleResponsePayload(frame->payload, isFinal);
            return true;
        }
        case Protocol::kServerError:
            // The events end with the server's own message before the socket is dropped, so the
            // drop does not stand in for the real cause.
            finishEvents(InferenceError::transcriptionFailed(extractErrorMessage(frame->payload)));
            dropSocket(WebSocketCloseCode::abnormalClosure, from);
            return false;
        default:
            return true;
        }
    }

    // After the end of the audio the server's close is the normal end, with
    // the last text offered when no complete part came; before it, a failure.
    SocketEnding socketEnded(const session::WebSocketFailure &failure) override
    {
        if (!terminationRequested)
            return {fromSocket(failure), WebSocketCloseCode::abnormalClosure};
        emitTerminationFallbackIfNeeded("socket_closed_after_terminate");
        return {std::nullopt, WebSocketCloseCode::normalClosure};
    }
};

VolcengineSessionTransport::VolcengineSessionTransport(const session::WebSocketSession &session,
                                                       VolcengineSessionTransportConfig config)
    : m_dialect(makeCore<Core>(session, std::move(config)))
{
}

QCoro::Task<Result<void, InferenceError>> VolcengineSessionTransport::connect(AudioFormat format,
                                                                              TranscriptionOptions options,
                                                                              async::CancellationToken cancel)
{
    // The coroutine works on its own copy of the pointer and reads no member of the transport
    // after it has been suspended.
    auto core = m_dialect;
    if (core->begun())
        co_return fail(InferenceError::providerUnavailable("Session transport cannot be reused"));
    // Refused audio leaves the transport unused.
    if (format.encoding != AudioEncoding::pcm16 || format.channels != 1)
        co_return fail(InferenceError::providerUnavailable("Volcengine bigmodel requires PCM16 mono audio"));
    core->begin(core->config.inferenceTrace);
    core->terminationRequested = false;
    core->sawCompletePart = false;
    core->confirmedText.clear();
    core->latestProvisionalText.clear();
    core->requestedProcessing = options.requestedProcessing;

    // The key headers never travel unencrypted beyond this machine.
    if (!VolcengineHandshake::mayCarryCredential(core->config.baseURL, core->config.apiKey)) {
        auto error = InferenceError::providerUnavailable("A credential needs a secure WebSocket address (wss)");
        // The attempt has already begun, so the error goes both to the event stream and to the
        // caller.
        core->finishEvents(error);
        co_return fail(std::move(error));
    }

    // One id serves the handshake, the trace and the uid of the configuration, so the three can be
    // matched.
    const auto connectId = VolcengineHandshake::makeConnectId();
    auto request = VolcengineHandshake::makeRequest(core->config.baseURL, core->config.apiKey, connectId);
    core->trace("ws connect url=" + redactedUrl(core->config.baseURL.toString(QUrl::FullyEncoded).toStdString()) +
                " connectId=" + connectId);
    auto task = core->open(std::move(request));
    // A cancelled attempt drops the socket, which fails the pending send.
    auto registration = cancel.onCancel([task] { task->cancel(WebSocketCloseCode::abnormalClosure); });

    const QByteArray frame = Protocol::fullClientRequest(buildConfigJSON(connectId, format, options));
    auto sending = Core::sendFrame(task, WebSocketFrame{WebSocketFrame::Kind::binary, frame});
    auto sent = co_await std::move(sending);
    // Cancellation is checked even when the send succeeded, and it wins over the socket error it
    // may have caused. When there was no cancellation the send has failed, so sent.error() exists.
    if (!sent || cancel.isCancelled()) {
        auto error = cancel.isCancelled() ? InferenceError::cancelled() : sent.error();
        core->finishEvents(error);
        core->dropSocket(WebSocketCloseCode::abnormalClosure, task);
        co_return fail(std::move(error));
    }
    core->trace("ws sent config frame (" + std::to_string(frame.size()) + " bytes)");
    // Receiving starts only after the configuration frame was sent; a failed or cancelled attempt
    // never gets here.
    core->startReceiving();
    co_return VoidResult{};
}

QCoro::Task<Result<void, InferenceError>> VolcengineSessionTransport::endAudio()
{
    auto core = m_dialect;
    if (!core->task)
        co_return VoidResult{};
    // Set before the send is awaited, so a close that arrives during the wait already counts as
    // the normal end.
    core->terminationRequested = true;
    core->trace("ws send last audio frame (end of audio)");
    auto sending = core->task->sendBinary(Protocol::audioOnlyRequest({}, true));
    // A lost last frame changes nothing: the server's close ends the session
    // either way.
    auto sent = co_await std::move(sending);
    (void)sent;
    co_return VoidResult{};
}

} // namespace quillo::inference::transcribe::realtime
