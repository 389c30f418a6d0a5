#pragma once
// The recogniser of "chat_completion_asr" providers: one whole recorded
// utterance goes, as a base64 data URL, inside one OpenAI-compatible
// chat-completion request to a model that accepts audio, and the reply's
// message text is the transcript. It does not stream: it reads the whole
// audio, then yields exactly one complete result or fails. It holds no state
// after creation, so several recognitions may run at once. Main thread (the
// network manager's thread).
#include <QNetworkAccessManager>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"

namespace quillo::inference::transcribe::realtime {

struct ChatCompletionASRConfig {
    QUrl baseURL;        // "chat/completions" is appended to its path
    std::string apiKey;  // the bearer credential; empty: not available
    double timeoutSeconds = 60;
    std::optional<std::string> defaultModel; // when the options name none
};

// What the recogniser talks through; empty members take the process's own.
struct ChatCompletionASREnvironment {
    QNetworkAccessManager *network = nullptr; // default: one of its own
    async::Clock *clock = nullptr;            // default: the system clock (overall request limit)
    std::function<void(std::string_view)> log; // lines for the daily log; none: not logged
};

class ChatCompletionASRProvider final : public core::InferenceProvider, public session::SessionPolicyProviding {
public:
    static constexpr std::string_view kIdentifier = "chat-completion-asr";
    static constexpr std::string_view kFallbackModel = "qwen3-asr-flash";
    // The hotword context's budget in characters.
    static constexpr long long kHotwordBudget = 8192;

    explicit ChatCompletionASRProvider(ChatCompletionASRConfig config, ChatCompletionASREnvironment environment = {});
    ~ChatCompletionASRProvider() override;

    const ChatCompletionASRConfig &config() const { return m_config; }

    std::string identifier() const override { return std::string(kIdentifier); }
    // True when a key is configured; no network check.
    QCoro::Task<bool> isAvailable() override;
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;
    // Watchdogs from the context; every finalisation timeout is the configured
    // timeout rounded to whole seconds (at least 1); 3 s connect, one retry.
    session::SessionPolicy sessionPolicy(const session::SessionPolicyContext &context) const override;

    // "chinese"/"zh" to "zh", and so on for en, ja and ko (any case); "auto"
    // and empty give nothing; anything else is passed on exactly as given.
    static std::optional<std::string> mapLanguageCode(std::string_view language);
    // "data:<MIME type>;base64,<audio>".
    static std::string dataURL(const QByteArray &audio, AudioFormat format);

private:
    // One whole recording: refused when empty, else sent with the model the
    // request names (or the configured one).
    QCoro::Task<Result<TranscriptionResult, InferenceError>> sendRecording(QByteArray data, AudioFormat format,
                                                                           TranscriptionOptions options,
                                                                           async::CancellationToken token);
    QCoro::Task<Result<TranscriptionResult, InferenceError>> send(QByteArray audioData, AudioFormat format,
                                                                  std::string model, TranscriptionOptions options,
                                                                  async::CancellationToken token);
    Result<TranscriptionResult, InferenceError> parse(const QByteArray &data,
                                                      AppliedProcessing requestedProcessing) const;
    void log(const std::string &line) const;

    ChatCompletionASRConfig m_config;
    ChatCompletionASREnvironment m_environment;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
};

} // namespace quillo::inference::transcribe::realtime
