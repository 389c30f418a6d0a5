#pragma once
// One loaded on-device speech model as the provider drives it: whole-utterance
// transcription of 16 kHz mono samples and the short keep-alive run. The model
// runs its calls one at a time on its own worker thread; these coroutines are
// awaited on the main thread.
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "quillo/asr/Qwen3ASRSTT.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/Result.h"
#include "quillo/inference/transcribe/session/MLXSessionTranscribing.h"

namespace quillo::inference::transcribe::ondevice {

class OnDeviceSpeechModel {
public:
    virtual ~OnDeviceSpeechModel() = default;

    // Fails with Cancelled when `cancel` fires before the text is complete.
    virtual QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribe(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel) = 0;
    virtual QCoro::Task<Result<void, asr::Qwen3ASRError>> keepAlive() = 0;

    using AudioAhead = session::MLXSessionTranscribing::AudioAhead;
    // Work on one utterance while it is recorded, for a transcription with
    // these options, or none (the default).
    virtual std::shared_ptr<AudioAhead> beginAudioAhead(const asr::TranscribeOptions &options)
    {
        (void)options;
        return nullptr;
    }
    // transcribe() of an utterance whose audio `ahead` was fed; work ahead
    // that this model did not hand out is not used.
    virtual QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribeWithAhead(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel,
                        std::shared_ptr<AudioAhead> ahead)
    {
        (void)ahead;
        return transcribe(std::move(samples), std::move(options), std::move(cancel));
    }
};

using OnDeviceSpeechModelPointer = std::shared_ptr<OnDeviceSpeechModel>;

// Loads the package in a folder, warm-up runs included.
using OnDeviceSpeechModelLoader =
    std::function<QCoro::Task<Result<OnDeviceSpeechModelPointer, asr::Qwen3ASRError>>(std::filesystem::path folder)>;

// The network of QuilloASR.
OnDeviceSpeechModelLoader qwen3ASRModelLoader();

} // namespace quillo::inference::transcribe::ondevice
