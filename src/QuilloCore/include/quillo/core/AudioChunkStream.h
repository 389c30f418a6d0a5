#pragma once
// The audio handed to a recogniser: byte chunks in the request's AudioFormat,
// pushed by the recorder (or a file read) and pulled by the recogniser. The
// stream never fails; it just ends. Dropping the receiving side tells the
// sender (through onTermination) that the recogniser stopped reading.
#include <QByteArray>

#include <utility>

#include "quillo/async/AsyncChannel.h"

namespace quillo::core {

// The error type of a stream that cannot fail; no value of it is ever made.
struct NoAudioFailure {
    NoAudioFailure() = delete;
};

using AudioChunkSender = async::AsyncChannel<QByteArray, NoAudioFailure>;
using AudioChunkStream = async::ChannelReceiver<QByteArray, NoAudioFailure>;

// An unbounded audio stream: every chunk sent is kept until it is read.
inline std::pair<AudioChunkSender, AudioChunkStream> makeAudioChunkStream()
{
    return async::makeChannel<QByteArray, NoAudioFailure>(async::Buffering::unbounded());
}

// A stream that yields `data` as its only chunk and then ends.
inline AudioChunkStream singleChunkAudioStream(QByteArray data)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send(std::move(data));
    sender.finish();
    return std::move(stream);
}

} // namespace quillo::core
