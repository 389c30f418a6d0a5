/*
 * Adapts a recogniser that needs the whole recording at once to the streaming interface. The
 * producer body gathers all audio, hands the bytes over and yields one complete part; an error
 * from either step ends the stream instead.
 */
#include "quillo/core/WholeRecording.h"

namespace quillo::core {
namespace {

QCoro::Task<TranscriptionProducerResult> readThenRecognise(std::shared_ptr<AudioChunkStream> audio,
                                                           WholeRecordingRecognition recognise,
                                                           TranscriptionStreamContinuation out,
                                                           async::CancellationToken token)
{
    auto reading = readWholeAudio(std::move(audio), token);
    auto data = co_await reading;
    // A failed or cancelled read stops here, so recognise never gets partial audio.
    if (!data)
        co_return fail(data.error());
    auto recognising = recognise(std::move(*data), token);
    auto result = co_await recognising;
    if (!result)
        co_return fail(result.error());
    // Must precede the return, since runProducer finishes the channel once the body returns.
    out.yield(TranscriptionPart::complete(std::move(*result)));
    co_return TranscriptionProducerResult{};
}

} // namespace

QCoro::Task<Result<QByteArray, InferenceError>> readWholeAudio(std::shared_ptr<AudioChunkStream> audio,
                                                               async::CancellationToken token)
{
    QByteArray data;
    while (true) {
        if (token.isCancelled())
            co_return fail(InferenceError::cancelled());
        auto item = co_await audio->next(token);
        if (token.isCancelled())
            co_return fail(InferenceError::cancelled());
        // A stream without chunks gives an empty array, which counts as success.
        if (!item)
            break;
        data.append(*item);
    }
    audio.reset();
    co_return data;
}
TranscriptionPartStream recogniseWholeRecording(AudioChunkStream audio, WholeRecordingRecognition recognise)
{
    auto shared = std::make_shared<AudioChunkStream>(std::move(audio));
    return TranscriptionStream::make(
        [shared, recognise = std::move(recognise)](TranscriptionStreamContinuation out, async::CancellationToken token) {
            // The coroutine's frame holds its own copies of shared and recognise, so the task does
            // not depend on this lambda's captures.
            return readThenRecognise(shared, recognise, std::move(out), std::move(token));
        });
}

} // namespace quillo::core
