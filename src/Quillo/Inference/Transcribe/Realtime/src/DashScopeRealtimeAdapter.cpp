/*
 * Translates between a realtime recognition session and the JSON messages of the DashScope
 * endpoint. On the way out it builds the socket address, the extra header, the session
 * configuration and the closing messages; on the way in it turns transcription messages into parts
 * and recognises the one that ends the session. The methods are const and work from their
 * arguments alone, so the order of messages is up to the caller.
 */
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include "quillo/bridge/Unicode.h"
#include "quillo/inference/transcribe/realtime/RealtimeUrl.h"

namespace quillo::inference::transcribe::realtime {

namespace {
const QString kText = QStringLiteral("conversation.item.input_audio_transcription.text");
const QString kCompleted = QStringLiteral("conversation.item.input_audio_transcription.completed");
const QString kFinished = QStringLiteral("session.finished");

// A missing or non-string field reads as empty, so an incomplete message still gives a part
// instead of failing the session.
std::string stringOrEmpty(const QJsonObject &message, const QString &key)
{
    const auto value = message.value(key);
    return value.isString() ? value.toString().toStdString() : std::string();
}
} // namespace

std::optional<QUrl> DashScopeRealtimeAdapter::webSocketURL(const QUrl &base, const std::optional<std::string> &model) const
{
    auto url = appendingPath(base, QStringLiteral("api-ws/v1/realtime"));
    if (!url)
        return std::nullopt;
    // The model travels in the address and replaces any query already there; a blank one leaves
    // the address as it is.
    if (model && !unicode::isBlank(*model)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("model"), QString::fromStdString(*model));
        url->setQuery(query);
    }
    return url;
}

std::map<std::string, std::string> DashScopeRealtimeAdapter::additionalHeaders() const
{
    return {{"OpenAI-Beta", "realtime=v1"}};
}

// The model and the requested processing are ignored here; webSocketURL() already carries the
// model. A blank language or context is left out, and with neither the transcription object is
// sent empty.
Result<std::string, session::RealtimeSessionAdapterError>
DashScopeRealtimeAdapter::sessionConfigMessage(const AudioFormat &format, const std::optional<std::string> &,
                                               const std::optional<std::string> &language,
                                               const std::optional<std::string> &context, AppliedProcessing) const
{
    QJsonObject transcription;
    if (language && !unicode::isBlank(*language))
        transcription.insert(QStringLiteral("language"), QString::fromStdString(*language));
    if (context && !unicode::isBlank(*context)) {
        QJsonObject corpus;
        corpus.insert(QStringLiteral("text"), QString::fromStdString(*context));
        transcription.insert(QStringLiteral("corpus"), corpus);
    }
    QJsonObject sessionObject;
    sessionObject.insert(QStringLiteral("modalities"), QJsonArray{QStringLiteral("text")});
    // The encoding is fixed whatever `format` says; only the sample rate is taken from it, so the
    // caller must supply PCM.
    sessionObject.insert(QStringLiteral("input_audio_format"), QStringLiteral("pcm"));
    sessionObject.insert(QStringLiteral("sample_rate"), static_cast<qint64>(format.sampleRate));
    sessionObject.insert(QStringLiteral("input_audio_transcription"), transcription);
    // An explicit null turns off the server's own turn detection, so the commit in
    // endOfAudioMessages() is what closes the utterance.
    sessionObject.insert(QStringLiteral("turn_detection"), QJsonValue::Null);
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("session.update"));
    message.insert(QStringLiteral("session"), sessionObject);
    return session::compactJson(message);
}

// The order matters: the commit hands over the buffered audio before the finish asks the server to
// wind up.
std::vector<std::string> DashScopeRealtimeAdapter::endOfAudioMessages() const
{
    return {R"({"type":"input_audio_buffer.commit"})", R"({"type":"session.finish"})"};
}

// Other message types give no part, including the finish signal, which isCompletionSignal()
// handles.
std::optional<TranscriptionPart> DashScopeRealtimeAdapter::parseMessage(const QJsonObject &message, const QString &type,
                                                                        AppliedProcessing) const
{
    if (type == kText)
        return TranscriptionPart::streaming(stringOrEmpty(message, QStringLiteral("text")),
                                            stringOrEmpty(message, QStringLiteral("stash")));
    if (type == kCompleted) {
        TranscriptionResult result;
        result.text = stringOrEmpty(message, QStringLiteral("transcript"));
        const auto language = message.value(QStringLiteral("language"));
        // The language stays unset unless the server names one as a string.
        if (language.isString())
            result.language = language.toString().toStdString();
        return TranscriptionPart::complete(std::move(result));
    }
    return std::nullopt;
}

// A completed transcript does not end the session; only the server's finish message does, so parts
// may still arrive in between.
bool DashScopeRealtimeAdapter::isCompletionSignal(const QJsonObject &, const QString &type) const
{
    return type == kFinished;
}

} // namespace quillo::inference::transcribe::realtime
