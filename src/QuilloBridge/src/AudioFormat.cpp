#include "quillo/bridge/AudioFormat.h"

#include "quillo/bridge/Hashing.h"

namespace quillo {
namespace {

struct EncodingNames {
    AudioEncoding encoding;
    std::string_view rawValue;  // the stored and wire form
    std::string_view caseName;  // as the enumeration spells it, for diagnostics
    std::string_view mimeType;  // raw PCM travels as wav
    std::string_view extension; // likewise
};

// One row per encoding, in declaration order.
constexpr std::array<EncodingNames, kAllAudioEncodings.size()> kEncodingNames = {{
    {AudioEncoding::pcm16, "pcm16", "pcm16", "audio/wav", "wav"},
    {AudioEncoding::pcmFloat, "pcm_f32le", "pcmFloat", "audio/wav", "wav"},
    {AudioEncoding::opus, "opus", "opus", "audio/opus", "opus"},
    {AudioEncoding::mp3, "mp3", "mp3", "audio/mpeg", "mp3"},
    {AudioEncoding::wav, "wav", "wav", "audio/wav", "wav"},
    {AudioEncoding::flac, "flac", "flac", "audio/flac", "flac"},
    {AudioEncoding::m4a, "m4a", "m4a", "audio/mp4", "m4a"},
    {AudioEncoding::caf, "caf", "caf", "audio/x-caf", "caf"},
}};

constexpr bool rowsFollowTheEnumeration()
{
    for (std::size_t i = 0; i < kEncodingNames.size(); ++i) {
        if (kEncodingNames[i].encoding != kAllAudioEncodings[i])
            return false;
    }
    return true;
}
static_assert(rowsFollowTheEnumeration(), "one row per encoding, in declaration order");

const EncodingNames &names(AudioEncoding encoding)
{
    return kEncodingNames[static_cast<std::size_t>(encoding)];
}

} // namespace

std::string_view rawValue(AudioEncoding encoding)
{
    return names(encoding).rawValue;
}

std::string_view caseName(AudioEncoding encoding)
{
    return names(encoding).caseName;
}

std::string_view fileExtension(AudioEncoding encoding)
{
    return names(encoding).extension;
}

std::optional<AudioEncoding> audioEncodingFromRawValue(std::string_view raw)
{
    for (const auto &row : kEncodingNames) {
        if (row.rawValue == raw)
            return row.encoding;
    }
    return std::nullopt;
}

std::string_view AudioFormat::mimeType() const
{
    return names(encoding).mimeType;
}

std::string_view AudioFormat::fileExtension() const
{
    return quillo::fileExtension(encoding);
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
