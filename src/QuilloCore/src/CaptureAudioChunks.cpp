#include "quillo/core/CaptureAudioChunks.h"

#include <memory>
#include <string>

#include "quillo/async/TaskScope.h"
#include "quillo/core/Logger.h"

namespace quillo::core {
namespace {

using CaptureItem = async::ChannelItem<QByteArray, async::Error>;

// Handles one read of the capture; false once the capture has ended. Kept out
// of the coroutine so that its frame holds no temporaries of this work.
bool deliver(CaptureItem &next, const AudioChunkSender &audio, Logger *logger)
{
    if (next.hasValue()) {
        audio.send(std::move(*next));
        return true;
    }
    if (next.isError() && logger) {
        const auto &error = next.error();
        logger->log("Audio capture stream failed: " + error.description + " (" + error.domain + ", code " +
                    std::to_string(error.code) + ")");
    }
    audio.finish(); // a no-op when the recogniser ended the stream
    return false;
}

// The token arrives as a parameter: a token that a loop around co_await reads
// must not be a local of the coroutine (GCC 12).
QCoro::Task<> forward(AudioChunkSender audio, async::CancellationToken token, audio::PcmChunkStream capture,
                      Logger *logger)
{
    bool reading = true;
    while (reading) {
        auto next = co_await capture.next(token);
        reading = deliver(next, audio, logger);
    }
}

} // namespace

AudioChunkStream captureAudioChunks(audio::PcmChunkStream capture, Logger *logger)
{
    auto [audio, stream] = makeAudioChunkStream();
    // The recogniser's stream owns the forwarding: when that stream ends, the
    // termination handler, the scope's only owner, cancels it.
    auto forwarding = std::make_shared<async::TaskScope>();
    audio.onTermination([forwarding](async::Termination) { forwarding->cancelAll(); });
    forwarding->start([audio = audio, capture = std::move(capture), logger](async::CancellationToken token) mutable {
        return forward(audio, token, std::move(capture), logger);
    });
    return std::move(stream);
}

} // namespace quillo::core
