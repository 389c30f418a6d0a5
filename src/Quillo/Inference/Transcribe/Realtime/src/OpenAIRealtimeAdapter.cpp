/*
 * Translates between the session layer and OpenAI's realtime transcription messages. Outgoing, it
 * builds the socket address, the session settings and the message that ends the audio; incoming,
 * it maps JSON events to transcription parts. Nothing is remembered between events, so a partial
 * holds just the text of its own delta. The completed event is used twice: parseMessage takes the
 * final text from it and isCompletionSignal reports that the session is finished.
 */
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"

#include <QJsonObject>
#include <QUrlQuery>

#include "quillo/bridge/Unicode.h"
#include "quillo/inference/transcribe/realtime/RealtimeUrl.h"

namespace quillo::inference::transcribe::realtime {

namespace {
const QString kDelta = QStringLiteral("conversation.item.input_audio_transcription.delta");
const QString kCompleted = QStringLiteral("conversation.item.input_audio_transcription.completed");
} // namespace

std::optional<QUrl> OpenAIRealtimeAdapter::webSocketURL(const QUrl &base, const std::optional<std::string> &) const
{
    // The base must not contain v1 itself: a path of /proxy gives /proxy/v1/realtime, while /v1
    // would give /v1/v1/realtime. Setting the query below replaces one the base may carry.
    auto url = appendingPath(base, QStringLiteral("v1/realtime"));
    if (!url)
        return std::nullopt;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("intent"), QStringLiteral("transcription"));
    url->setQuery(query);
    return url;
}

Result<std::string, session::RealtimeSessionAdapterError>
OpenAIRealtimeAdapter::sessionConfigMessage(const AudioFormat &, const std::optional<std::string> &model,
                                            const std::optional<std::string> &language,
                                            const std::optional<std::string> &context, AppliedProcessing) const
{
    QJsonObject transcription;
    transcription.insert(QStringLiteral("model"), QString::fromStdString(model.value_or(kDefaultModel)));
    transcription.insert(QStringLiteral("prompt"), QString::fromStdString(context.value_or("")));
    // A missing or blank language leaves the key out, whereas the prompt is sent even when there
    // is no context, as an empty string.
    if (language && !unicode::isBlank(*language))
        transcription.insert(QStringLiteral("language"), QString::fromStdString(*language));
    QJsonObject sessionObject;
    sessionObject.insert(QStringLiteral("input_audio_format"), QStringLiteral("pcm16"));
    sessionObject.insert(QStringLiteral("input_audio_transcription"), transcription);
    // An explicit null turns off the server's own turn detection, so the audio is committed by the
    // message from endOfAudioMessages.
    sessionObject.insert(QStringLiteral("turn_detection"), QJsonValue::Null);
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("transcription_session.update"));
    message.insert(QStringLiteral("session"), sessionObject);
    return session::compactJson(message);
}

std::vector<std::string> OpenAIRealtimeAdapter::endOfAudioMessages() const
{
    return {R"({"type":"input_audio_buffer.commit"})"};
}

std::optional<TranscriptionPart> OpenAIRealtimeAdapter::parseMessage(const QJsonObject &message, const QString &type,
                                                                     AppliedProcessing) const
{
    if (type == kDelta) {
        const auto delta = message.value(QStringLiteral("delta"));
        if (!delta.isString())
            return std::nullopt;
        return TranscriptionPart::partial(delta.toString().toStdString());
    }
    if (type == kCompleted) {
        const auto transcript = message.value(QStringLiteral("transcript"));
        // A completed event without a string transcript yields no part, yet isCompletionSignal
        // still returns true for it, since that looks at the type alone.
        if (!transcript.isString())
            return std::nullopt;
        TranscriptionResult result;
        result.text = transcript.toString().toStdString();
        return TranscriptionPart::complete(std::move(result));
    }
    return std::nullopt;
}

bool OpenAIRealtimeAdapter::isCompletionSignal(const QJsonObject &, const QString &type) const
{
    return type == kCompleted;
}

} // namespace quillo::inference::transcribe::realtime
