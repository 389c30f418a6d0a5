// The on-device speech model over QuilloASR's transcriber.
#include "quillo/inference/transcribe/ondevice/OnDeviceSpeechModel.h"
#include "quillo/inference/transcribe/ondevice/PCM16Samples.h"
#include "quillo/inference/transcribe/ondevice/PendingResult.h"

namespace quillo::inference::transcribe::ondevice {

namespace {

// The transcriber's work ahead of one utterance: the PCM16 chunks as they
// arrive become samples, as the provider decodes the whole recording, and go
// to the transcriber's worker. The transcriber is held weakly: a model dropped while
// the user speaks takes no more audio.
class TranscriberAhead final : public OnDeviceSpeechModel::AudioAhead {
public:
    TranscriberAhead(const std::shared_ptr<asr::Qwen3ASRSTT> &stt, const asr::TranscribeOptions &options)
        : handle(stt->beginAhead(options)), m_stt(stt)
    {
    }

    // Whether this work was handed out by `stt` (which is alive).
    bool madeBy(const std::shared_ptr<asr::Qwen3ASRSTT> &stt) const { return m_stt.lock() == stt; }

    void append(const QByteArray &pcm16) override
    {
        const auto stt = m_stt.lock();
        if (!stt)
            return;
        m_pending.append(pcm16);
        std::vector<float> samples = decodePCM16Mono(m_pending);
        m_pending.remove(0, static_cast<qsizetype>(2 * samples.size())); // an odd byte waits for its pair
        stt->appendAhead(handle, std::move(samples));
    }

    const std::shared_ptr<asr::Qwen3ASRSTT::Ahead> handle;

private:
    std::weak_ptr<asr::Qwen3ASRSTT> m_stt;
    QByteArray m_pending;
};

class Qwen3ASRSpeechModel final : public OnDeviceSpeechModel {
public:
    explicit Qwen3ASRSpeechModel(std::unique_ptr<asr::Qwen3ASRSTT> stt) : m_stt(std::move(stt)) {}

    QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribe(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel) override
    {
        return transcribeWithAhead(std::move(samples), std::move(options), std::move(cancel), nullptr);
    }

    std::shared_ptr<AudioAhead> beginAudioAhead(const asr::TranscribeOptions &options) override
    {
        return std::make_shared<TranscriberAhead>(m_stt, options);
    }

    QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribeWithAhead(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel,
                        std::shared_ptr<AudioAhead> ahead) override
    {
        StopOnCancel stop(cancel);
        const auto *mine = dynamic_cast<const TranscriberAhead *>(ahead.get());
        std::shared_ptr<asr::Qwen3ASRSTT::Ahead> handle = mine && mine->madeBy(m_stt) ? mine->handle : nullptr;
        auto pending = m_stt->transcribe(std::move(samples), std::move(options), stop.token(), std::move(handle));
        auto result = co_await awaitPending(std::move(pending));
        co_return result;
    }

    QCoro::Task<Result<void, asr::Qwen3ASRError>> keepAlive() override
    {
        auto result = co_await awaitPending(m_stt->keepAlive());
        co_return result;
    }

private:
    std::shared_ptr<asr::Qwen3ASRSTT> m_stt;
};

QCoro::Task<Result<OnDeviceSpeechModelPointer, asr::Qwen3ASRError>> loadQwen3ASR(std::filesystem::path folder)
{
    auto loaded = co_await awaitPending(asr::Qwen3ASRSTT::loadWithWarmup(folder));
    if (!loaded)
        co_return fail(loaded.error());
    co_return std::make_shared<Qwen3ASRSpeechModel>(std::move(*loaded));
}

} // namespace

OnDeviceSpeechModelLoader qwen3ASRModelLoader()
{
    return [](std::filesystem::path folder) { return loadQwen3ASR(std::move(folder)); };
}

} // namespace quillo::inference::transcribe::ondevice
