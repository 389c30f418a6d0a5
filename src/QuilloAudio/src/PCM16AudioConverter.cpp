/*
 * Decodes a sound file with libsndfile, averages its channels to mono and resamples with soxr into
 * a byte array of little-endian 16-bit samples, with no header. The synchronous conversion does
 * the work block by block; the coroutine runs that same conversion on a Qt worker thread and
 * awaits its result. Failures come back as values: one type for a file that could not be opened,
 * another for a bad rate, a refused converter or an error midway. The describe functions turn
 * either into text.
 */
#include "quillo/audio/PCM16AudioConverter.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <qcoro/qcorofuture.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <vector>

#include "quillo/bridge/Ascii.h"

namespace quillo::audio {
namespace {

// Containers of the MPEG-4 family (m4a, mp4, aac in ISO boxes) start with an
// "ftyp" box; libsndfile reads none of them.
bool looksLikeMpeg4(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, 8> head{};
    // The type name of an ISO box follows its 4-byte size, so bytes 4 to 7 are compared. A file
    // shorter than 8 bytes fails the read and counts as no match.
    if (!in.read(head.data(), head.size()))
        return false;
    return std::string_view(head.data() + 4, 4) == "ftyp";
}

// Catches what the "ftyp" test can't, such as a raw .aac stream without boxes. It is asked only
// after libsndfile has refused the file, so a .caf that libsndfile can read never gets here.
bool hasMpeg4Extension(const std::filesystem::path &path)
{
    const std::string ext = ascii::lowered(path.extension().string());
    return ext == ".m4a" || ext == ".mp4" || ext == ".aac" || ext == ".m4b" || ext == ".caf";
}

// Closes the file on every return path of the conversion. Keep it a local that is not copied: a
// copy would close the same handle a second time.
struct SndFile {
    SNDFILE *file = nullptr;
    ~SndFile()
    {
        if (file)
            sf_close(file);
    }
};

struct Soxr {
    soxr_t handle = nullptr;
    ~Soxr()
    {
        if (handle)
            soxr_delete(handle);
    }
};

// The byte order is fixed to little-endian whatever the host uses. Each sample takes 2 bytes, so 3
// samples appended to 10 bytes leave 16. The write position is taken before the resize, and the
// data pointer after it, because resizing may move the storage.
void appendSamples(QByteArray &bytes, const std::int16_t *samples, std::size_t count)
{
    if (count == 0)
        return;
    const qsizetype at = bytes.size();
    bytes.resize(at + static_cast<qsizetype>(count * 2));
    qToLittleEndian<std::int16_t>(samples, static_cast<qsizetype>(count), bytes.data() + at);
}

} // namespace

std::string describe(const PCM16ConversionError &error)
{
    switch (error.kind()) {
    case PCM16ConversionError::Kind::conversionFailed:
        return "Audio conversion failed: " + error.message();
    case PCM16ConversionError::Kind::cannotCreateOutputFormat:
        return "Failed to create PCM16 output format.";
    case PCM16ConversionError::Kind::cannotCreateConverter:
        return "Failed to create audio converter.";
    }
    return {};
}

std::string AudioFileOpenError::describe() const { return "Could not open audio file " + path.string() + ": " + reason; }

// std::get throws when the variant holds something else, so a further failure type needs its own
// branch before this line.
std::string describe(const PCM16ConversionFailure &failure)
{
    if (const auto *open = std::get_if<AudioFileOpenError>(&failure))
        return open->describe();
    return describe(std::get<PCM16ConversionError>(failure));
}

// The file is opened before the target rate is checked, so an unreadable file is reported as such
// even when the rate is bad too. An error midway discards the samples gathered so far; the caller
// gets the whole conversion or none of it.
Result<QByteArray, PCM16ConversionFailure> PCM16AudioConverter::convertFileToPCM16Mono(
    const std::filesystem::path &fileURL, double targetSampleRate, std::uint32_t inputFrameCapacity)
{
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading
    // and detects the type itself.
    SF_INFO info{};
    SndFile input;
    input.file = sf_open(fileURL.c_str(), SFM_READ, &info);
    if (!input.file) {
        // There is no handle to ask, so null requests the error of the failed open. The checks
        // below replace it with a clearer reason where they can.
        std::string reason = sf_strerror(nullptr);
        std::error_code ec;
        if (!std::filesystem::exists(fileURL, ec))
            reason = "the file does not exist";
        else if (looksLikeMpeg4(fileURL) || hasMpeg4Extension(fileURL))
            reason = "M4A/AAC (MPEG-4) audio is not supported; use WAV, FLAC, OGG or MP3";
        return fail(PCM16ConversionFailure(AudioFileOpenError{fileURL, reason}));
    }
    // The negated comparison also turns away NaN, which compares false with everything; infinity
    // needs the separate test.
    if (!(targetSampleRate >= 1) || !std::isfinite(targetSampleRate))
        return fail(PCM16ConversionFailure(PCM16ConversionError::cannotCreateOutputFormat()));
    // A rate far below any recording's (a header claiming 1 Hz, say) would
    // have a few bytes of file expand into gigabytes of samples: a step up of
    // more than 16 times (1 kHz to 16 kHz) has no converter.
    if (info.samplerate <= 0 || info.channels <= 0 || targetSampleRate / info.samplerate > 16.0)
        return fail(PCM16ConversionFailure(PCM16ConversionError::cannotCreateConverter()));

    soxr_error_t soxrError = nullptr;
    // No dither: the same audio always gives the same samples, however it is chunked.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    Soxr resampler;
    // One channel, since the mixing down happens before the samples reach soxr.
    resampler.handle = soxr_create(info.samplerate, targetSampleRate, 1, &soxrError, &io, &quality, nullptr);
    if (soxrError || !resampler.handle)
        return fail(PCM16ConversionFailure(PCM16ConversionError::cannotCreateConverter()));

    // At least one frame: a capacity of 0 would read nothing, and the loop below takes an empty
    // read as the end of the file.
    const std::size_t capacity = std::max<std::uint32_t>(inputFrameCapacity, 1);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> frames(capacity * channels);
    std::vector<float> mono(capacity);
    const double ratio = targetSampleRate / info.samplerate;
    // Room for one full input block at the new rate, plus a margin. From 44100 to 16000 Hz with
    // 4096 frames this is 1487 + 64 = 1551 samples.
    std::vector<std::int16_t> out(static_cast<std::size_t>(std::ceil(ratio * static_cast<double>(capacity))) + 64);
    QByteArray bytes;

    for (;;) {
        const sf_count_t read = sf_readf_float(input.file, frames.data(), static_cast<sf_count_t>(capacity));
        // The error state is checked besides the count, because a decoding error can also show up
        // as a short read, which would otherwise pass for the end of the file.
        if (read < 0 || sf_error(input.file) != SF_ERR_NO_ERROR)
            return fail(PCM16ConversionFailure(PCM16ConversionError::conversionFailed(sf_strerror(input.file))));
        const auto n = static_cast<std::size_t>(read);
        for (std::size_t i = 0; i < n; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frames[i * channels + c];
            // The mean rather than the sum keeps the mix within the range of its inputs: 0.5 and
            // -0.25 give 0.125.
            mono[i] = sum / static_cast<float>(channels);
        }
        std::size_t produced = 0;
        // No input means the end: soxr then drains its filter.
        soxrError = soxr_process(resampler.handle, n > 0 ? mono.data() : nullptr, n, nullptr, out.data(), out.size(),
                                 &produced);
        if (soxrError)
            return fail(PCM16ConversionFailure(PCM16ConversionError::conversionFailed(soxrError)));
        appendSamples(bytes, out.data(), produced);
        if (n == 0) {
            // The call above has already signalled the end and fetched a first part of the tail.
            // Further calls follow until one yields nothing, as the tail may be larger than the
            // output buffer.
            while (produced > 0) {
                soxrError = soxr_process(resampler.handle, nullptr, 0, nullptr, out.data(), out.size(), &produced);
                if (soxrError)
                    return fail(PCM16ConversionFailure(PCM16ConversionError::conversionFailed(soxrError)));
                appendSamples(bytes, out.data(), produced);
            }
            return bytes;
        }
    }
}

// The path is taken by value and moved into the task, so the worker never depends on a string the
// caller may have released.
QCoro::Task<Result<QByteArray, PCM16ConversionFailure>> PCM16AudioConverter::convertFileToPCM16MonoAsync(
    std::filesystem::path fileURL, double targetSampleRate, std::uint32_t inputFrameCapacity)
{
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    auto converting = QtConcurrent::run([fileURL = std::move(fileURL), targetSampleRate, inputFrameCapacity] {
        return convertFileToPCM16Mono(fileURL, targetSampleRate, inputFrameCapacity);
    });
    co_return co_await converting;
}

} // namespace quillo::audio
