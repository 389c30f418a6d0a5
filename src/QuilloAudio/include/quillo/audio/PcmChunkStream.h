#pragma once
// The live 16 kHz mono PCM16 stream: chunks of little-endian samples pushed by
// the capture, pulled by one consumer.
#include <QByteArray>

#include <cstdint>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/Error.h"

namespace quillo::audio {

// 16 000 samples a second, two bytes each.
inline constexpr std::int64_t kLivePcmBytesPerSecond = 32'000;
inline constexpr int kLivePcmSampleRate = 16'000;

using PcmChunkSender = async::AsyncChannel<QByteArray, async::Error>;
using PcmChunkStream = async::ChannelReceiver<QByteArray, async::Error>;

} // namespace quillo::audio
