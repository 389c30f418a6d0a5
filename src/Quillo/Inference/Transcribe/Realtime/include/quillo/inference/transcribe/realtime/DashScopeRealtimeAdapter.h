#pragma once
// DashScope's realtime recognition dialect: the socket at
// <base>/api-ws/v1/realtime with the model in the query, no begin message, a
// "session.update" configuration (language and hotword corpus), text events
// as streaming parts, the completed event as the final result and
// "session.finished" as the end. The only dialect that lets the transport
// make the final result from the last streaming text. Immutable; any thread.
#include "quillo/inference/transcribe/session/RealtimeSessionAdapter.h"

namespace quillo::inference::transcribe::realtime {

class DashScopeRealtimeAdapter final : public session::RealtimeSessionAdapter {
public:
    static constexpr const char *kIdentifier = "dashscope";

    std::string identifier() const override { return kIdentifier; }
    // A model that is not blank replaces the query with "model=<model>".
    std::optional<QUrl> webSocketURL(const QUrl &base, const std::optional<std::string> &model) const override;
    std::map<std::string, std::string> additionalHeaders() const override;
    Result<std::string, session::RealtimeSessionAdapterError>
    sessionConfigMessage(const AudioFormat &format, const std::optional<std::string> &model,
                         const std::optional<std::string> &language, const std::optional<std::string> &context,
                         AppliedProcessing requestedProcessing) const override;
    std::vector<std::string> beginMessages() const override { return {}; }
    std::vector<std::string> endOfAudioMessages() const override;
    std::optional<TranscriptionPart> parseMessage(const QJsonObject &message, const QString &type,
                                                  AppliedProcessing requestedProcessing) const override;
    bool isCompletionSignal(const QJsonObject &message, const QString &type) const override;
    bool allowsCompletionFallbackFromStreaming() const override { return true; }
};

} // namespace quillo::inference::transcribe::realtime
