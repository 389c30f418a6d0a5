#pragma once
// The dialect of OpenAI-compatible realtime transcription endpoints: the
// socket at <base>/v1/realtime?intent=transcription, a clear message, a
// "transcription_session.update" configuration, deltas as partial parts and
// the completed event as the final result and end of the session. Immutable;
// any thread.
#include "quillo/inference/transcribe/session/RealtimeSessionAdapter.h"

namespace quillo::inference::transcribe::realtime {

class OpenAIRealtimeAdapter final : public session::RealtimeSessionAdapter {
public:
    static constexpr const char *kIdentifier = "openai";
    // The model configured when the session names none.
    static constexpr const char *kDefaultModel = "whisper-1";

    std::string identifier() const override { return kIdentifier; }
    // The model does not enter the address.
    std::optional<QUrl> webSocketURL(const QUrl &base, const std::optional<std::string> &model) const override;
    std::map<std::string, std::string> additionalHeaders() const override { return {}; }
    Result<std::string, session::RealtimeSessionAdapterError>
    sessionConfigMessage(const AudioFormat &format, const std::optional<std::string> &model,
                         const std::optional<std::string> &language, const std::optional<std::string> &context,
                         AppliedProcessing requestedProcessing) const override;
    std::vector<std::string> endOfAudioMessages() const override;
    std::optional<TranscriptionPart> parseMessage(const QJsonObject &message, const QString &type,
                                                  AppliedProcessing requestedProcessing) const override;
    bool isCompletionSignal(const QJsonObject &message, const QString &type) const override;
};

} // namespace quillo::inference::transcribe::realtime
