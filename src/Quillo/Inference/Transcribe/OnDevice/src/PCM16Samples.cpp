/*
 * Turns little-endian 16-bit mono PCM into floats from -1 to just under 1; an odd last byte is
 * left out.
 */
#include "quillo/inference/transcribe/ondevice/PCM16Samples.h"

#include <cstdint>

namespace quillo::inference::transcribe::ondevice {

std::vector<float> decodePCM16Mono(const QByteArray &data)
{
    const auto count = static_cast<std::size_t>(data.size()) / 2;
    std::vector<float> samples(count);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes 00 80 join to 0x8000, which the signed cast reads as -32768, giving -1.0.
        const auto raw = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = static_cast<float>(static_cast<std::int16_t>(raw)) / 32768.0f;
    }
    return samples;
}

} // namespace quillo::inference::transcribe::ondevice
