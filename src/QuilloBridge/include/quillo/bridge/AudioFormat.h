#pragma once
// The format of audio handed to a recogniser: sample rate, channel count and
// encoding. Everything the system records is 16000 Hz mono; files default to
// `standard` (wav), live microphone audio is `liveCapture()` (pcm16).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo {

enum class AudioEncoding {
    pcm16,    // raw signed 16-bit little-endian samples
    pcmFloat, // raw 32-bit little-endian floating-point samples
    opus,
    mp3,
    wav,
    flac,
    m4a,
    caf,
};

// Every encoding, in declaration order.
inline constexpr std::array<AudioEncoding, 8> kAllAudioEncodings = {
    AudioEncoding::pcm16, AudioEncoding::pcmFloat, AudioEncoding::opus, AudioEncoding::mp3,
    AudioEncoding::wav,   AudioEncoding::flac,     AudioEncoding::m4a,  AudioEncoding::caf,
};

// "pcm16", "pcm_f32le", "opus", ...
std::string_view rawValue(AudioEncoding encoding);
// The name as the enumeration spells it ("pcm16", "pcmFloat", ...), for diagnostics.
std::string_view caseName(AudioEncoding encoding);
// The file extension without the dot; raw PCM is stored as "wav".
std::string_view fileExtension(AudioEncoding encoding);
// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<AudioEncoding> audioEncodingFromRawValue(std::string_view raw);

struct AudioFormat {
    using Encoding = AudioEncoding;

    std::int64_t sampleRate = 16000;
    std::int64_t channels = 1;
    Encoding encoding = Encoding::wav;

    // 16000 Hz, mono, wav.
    static constexpr AudioFormat standard() { return {16000, 1, Encoding::wav}; }
    // 16000 Hz, mono, pcm16: what the microphone delivers.
    static constexpr AudioFormat liveCapture() { return {16000, 1, Encoding::pcm16}; }

    // Raw PCM still reports "audio/wav" and "wav".
    std::string_view mimeType() const;
    std::string_view fileExtension() const;

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

} // namespace quillo

template <>
struct std::hash<quillo::AudioFormat> {
    std::size_t operator()(const quillo::AudioFormat &format) const noexcept;
};
