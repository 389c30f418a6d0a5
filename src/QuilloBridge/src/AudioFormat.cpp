#include "quillo/bridge/AudioFormat.h"

#include "quillo/bridge/Hashing.h"

namespace quillo {

std::string_view rawValue(AudioEncoding encoding)
{
    switch (encoding) {
    case AudioEncoding::pcm16:
        return "pcm16";
    case AudioEncoding::pcmFloat:
        return "pcm_f32le";
    case AudioEncoding::opus:
        return "opus";
    case AudioEncoding::mp3:
        return "mp3";
    case AudioEncoding::wav:
        return "wav";
    case AudioEncoding::flac:
        return "flac";
    case AudioEncoding::m4a:
        return "m4a";
    case AudioEncoding::caf:
        return "caf";
    }
    return "wav";
}

std::optional<AudioEncoding> audioEncodingFromRawValue(std::string_view raw)
{
    for (const auto encoding : kAllAudioEncodings) {
        if (rawValue(encoding) == raw)
            return encoding;
    }
    return std::nullopt;
}

std::string_view AudioFormat::mimeType() const
{
    switch (encoding) {
    case Encoding::pcm16:
    case Encoding::pcmFloat:
    case Encoding::wav:
        return "audio/wav";
    case Encoding::opus:
        return "audio/opus";
    case Encoding::mp3:
        return "audio/mpeg";
    case Encoding::flac:
        return "audio/flac";
    case Encoding::m4a:
        return "audio/mp4";
    case Encoding::caf:
        return "audio/x-caf";
    }
    return "audio/wav";
}

std::string_view AudioFormat::fileExtension() const
{
    switch (encoding) {
    case Encoding::pcm16:
    case Encoding::pcmFloat:
    case Encoding::wav:
        return "wav";
    case Encoding::opus:
        return "opus";
    case Encoding::mp3:
        return "mp3";
    case Encoding::flac:
        return "flac";
    case Encoding::m4a:
        return "m4a";
    case Encoding::caf:
        return "caf";
    }
    return "wav";
}

} // namespace quillo

std::size_t std::hash<quillo::AudioFormat>::operator()(const quillo::AudioFormat &format) const noexcept
{
    std::size_t seed = 0;
    quillo::hashCombine(seed, format.sampleRate);
    quillo::hashCombine(seed, format.channels);
    quillo::hashCombine(seed, format.encoding);
    return seed;
}
