/*
 * Collects a stream of audio chunks into one byte array, or fails as cancelled once the token is
 * set.
 */
#include "quillo/core/WholeAudio.h"

namespace quillo::core {

QCoro::Task<Result<QByteArray, InferenceError>> readWholeAudio(std::shared_ptr<AudioChunkStream> audio,
                                                               async::CancellationToken token)
{
    QByteArray data;
    while (true) {
        if (token.isCancelled())
            co_return fail(InferenceError::cancelled());
        auto item = co_await audio->next(token);
        // Without this second check, a stream ending during cancellation would pass for complete
        // audio.
        if (token.isCancelled())
            co_return fail(InferenceError::cancelled());
        if (!item)
            break;
        data.append(*item);
    }
    audio.reset();
    co_return data;
}

} // namespace quillo::core
