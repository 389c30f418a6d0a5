#pragma once
// Turns a recorded audio file (WAV, FLAC, OGG/Vorbis, Opus in OGG, MP3 and the
// other formats libsndfile reads) into raw 16-bit little-endian mono samples at
// a chosen rate, with no header: channels are averaged, the rate is changed
// with libsoxr (a step up of more than 16 times has no converter). Nothing
// partial is returned on failure.
//
// convertFileToPCM16Mono() runs on the caller's thread and may take a while for
// long files; the asynchronous form runs it on a worker thread.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "quillo/bridge/Result.h"

namespace quillo::audio {

class PCM16ConversionError {
public:
    enum class Kind { conversionFailed, cannotCreateOutputFormat, cannotCreateConverter };

    static PCM16ConversionError conversionFailed(std::string message) { return {Kind::conversionFailed, std::move(message)}; }
    static PCM16ConversionError cannotCreateOutputFormat() { return {Kind::cannotCreateOutputFormat, {}}; }
    static PCM16ConversionError cannotCreateConverter() { return {Kind::cannotCreateConverter, {}}; }

    Kind kind() const { return m_kind; }
    const std::string &message() const { return m_message; } // conversionFailed only

    friend bool operator==(const PCM16ConversionError &, const PCM16ConversionError &) = default;

private:
    PCM16ConversionError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    std::string m_message;
};

// "Audio conversion failed: <message>", "Failed to create PCM16 output format.",
// "Failed to create audio converter.".
std::string describe(const PCM16ConversionError &error);

// The file could not be opened or is not a format that can be read.
struct AudioFileOpenError {
    std::filesystem::path path;
    std::string reason;
    // "Could not open audio file <path>: <reason>"
    std::string describe() const;
};

using PCM16ConversionFailure = std::variant<AudioFileOpenError, PCM16ConversionError>;
std::string describe(const PCM16ConversionFailure &failure);

struct PCM16AudioConverter {
    PCM16AudioConverter() = delete;

    // Reads `inputFrameCapacity` frames (at least 1) at a time.
    static Result<QByteArray, PCM16ConversionFailure> convertFileToPCM16Mono(const std::filesystem::path &fileURL,
                                                                             double targetSampleRate,
                                                                             std::uint32_t inputFrameCapacity);

    // The same on a worker thread; the caller's thread stays free.
    static QCoro::Task<Result<QByteArray, PCM16ConversionFailure>> convertFileToPCM16MonoAsync(
        std::filesystem::path fileURL, double targetSampleRate, std::uint32_t inputFrameCapacity);
};

} // namespace quillo::audio
