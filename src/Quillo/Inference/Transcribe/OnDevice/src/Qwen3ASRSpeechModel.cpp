// The on-device speech model over QuilloASR's transcriber.
#include "quillo/inference/transcribe/ondevice/OnDeviceSpeechModel.h"
#include "quillo/inference/transcribe/ondevice/PendingResult.h"

namespace quillo::inference::transcribe::ondevice {

namespace {

class Qwen3ASRSpeechModel final : public OnDeviceSpeechModel {
public:
    explicit Qwen3ASRSpeechModel(std::unique_ptr<asr::Qwen3ASRSTT> stt) : m_stt(std::move(stt)) {}

    QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribe(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel) override
    {
        StopOnCancel stop(cancel);
        auto result = co_await awaitPending(m_stt->transcribe(std::move(samples), std::move(options), stop.token()));
        co_return result;
    }

    QCoro::Task<Result<void, asr::Qwen3ASRError>> keepAlive() override
    {
        auto result = co_await awaitPending(m_stt->keepAlive());
        co_return result;
    }

private:
    std::unique_ptr<asr::Qwen3ASRSTT> m_stt;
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
