#pragma once
// One JSON-over-WebSocket recognition dialect: the socket's address and extra
// upgrade headers, the text messages sent before the audio, to configure the
// session and after the audio, and how the service's JSON events read as
// recognised parts. The realtime session transport is written once against
// it. Dialects are immutable values; any thread.
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionPart.h"

namespace quillo::inference::transcribe::session {

class RealtimeSessionAdapterError {
public:
    enum class Kind { invalidBaseURL, jsonEncodingFailed };

    static RealtimeSessionAdapterError invalidBaseURL(std::string url) { return {Kind::invalidBaseURL, std::move(url)}; }
    static RealtimeSessionAdapterError jsonEncodingFailed() { return {Kind::jsonEncodingFailed, {}}; }

    Kind kind() const { return m_kind; }
    // "Invalid base URL: <url>", "Failed to encode JSON message."
    std::string describe() const;

    friend bool operator==(const RealtimeSessionAdapterError &, const RealtimeSessionAdapterError &) = default;

private:
    RealtimeSessionAdapterError(Kind kind, std::string payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    std::string m_payload;
};

class RealtimeSessionAdapter {
public:
    // The message every dialect sends first unless it says otherwise.
    static constexpr const char *kDefaultBeginMessage = R"({"type":"input_audio_buffer.clear"})";

    virtual ~RealtimeSessionAdapter() = default;

    // "openai", "dashscope": written into trace lines and compared by the
    // recogniser's transport factory and session policy.
    virtual std::string identifier() const = 0;
    // The address of one session; none when it cannot be formed.
    virtual std::optional<QUrl> webSocketURL(const QUrl &base, const std::optional<std::string> &model) const = 0;
    // Set on the upgrade request after the authorisation header.
    virtual std::map<std::string, std::string> additionalHeaders() const = 0;
    // The one message that configures the session; `context` is the hotword
    // prompt, none when there is none.
    virtual Result<std::string, RealtimeSessionAdapterError>
    sessionConfigMessage(const AudioFormat &format, const std::optional<std::string> &model,
                         const std::optional<std::string> &language, const std::optional<std::string> &context,
                         AppliedProcessing requestedProcessing) const = 0;
    // Sent in order right after the socket opens, before the configuration.
    virtual std::vector<std::string> beginMessages() const { return {kDefaultBeginMessage}; }
    // Sent in order when the audio has ended.
    virtual std::vector<std::string> endOfAudioMessages() const = 0;
    // The part one event carries, if any.
    virtual std::optional<TranscriptionPart> parseMessage(const QJsonObject &message, const QString &type,
                                                          AppliedProcessing requestedProcessing) const = 0;
    // Whether this event ends the recognition.
    virtual bool isCompletionSignal(const QJsonObject &message, const QString &type) const = 0;
    // Whether a completion before any complete part may be answered with a
    // result made from the last streaming text.
    virtual bool allowsCompletionFallbackFromStreaming() const { return false; }
};

// Compact JSON text of an object (keys in any order).
std::string compactJson(const QJsonObject &object);

} // namespace quillo::inference::transcribe::session
