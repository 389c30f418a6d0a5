/*
 * Writes PCM buffers to a new WAV file through libsndfile. Creation settles the file's format and
 * opens it; each write then brings planar channels into frame order and passes them on in the
 * buffer's own sample type. Closing ends the writing, and later writes report failure.
 */
#include "quillo/audio/WavFileWriter.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quillo::audio {
namespace {

SNDFILE *handle(void *p) { return static_cast<SNDFILE *>(p); }

} // namespace

// Checks the format before touching the disk, so an unsupported one leaves no file behind.
Result<std::unique_ptr<WavFileWriter>, std::string> WavFileWriter::create(const std::filesystem::path &path,
                                                                          const PcmFormat &input)
{
    // Written as a negated comparison so that a NaN rate, for which every comparison is false, is
    // refused too.
    if (!(input.sampleRate >= 1) || input.channelCount <= 0)
        return fail(std::string("The input format has no sample rate or channels."));
    SF_INFO info{};
    // The fraction of the rate is dropped, 44100.5 becoming 44100, and the stored file format
    // repeats this whole number rather than the input's rate.
    info.samplerate = static_cast<int>(input.sampleRate);
    info.channels = input.channelCount;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    PcmFormat fileFormat{static_cast<double>(info.samplerate), input.channelCount, PcmSampleFormat::float32, true};
    // 32-bit float is tried first; 16-bit integers are the fallback when libsndfile rejects that
    // combination.
    if (!sf_format_check(&info)) {
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        fileFormat.sampleFormat = PcmSampleFormat::int16;
        if (!sf_format_check(&info))
            return fail(std::string("WAV cannot hold this sample rate and channel count."));
    }
    // O_EXCL makes an existing path an error, so an earlier recording is never overwritten, and
    // 0600 limits the new file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail("Could not create " + path.string() + ": " + std::strerror(errno));
    // SF_TRUE gives the descriptor to libsndfile, so sf_close closes it as well and close() needs
    // no descriptor of its own.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        std::string message = sf_strerror(nullptr);
        ::close(fd);
        std::error_code ignored; // the half-made file is of no use
        std::filesystem::remove(path, ignored);
        return fail("Could not open " + path.string() + " for writing: " + message);
    }
    return std::unique_ptr<WavFileWriter>(new WavFileWriter(path, fileFormat, file));
}

WavFileWriter::WavFileWriter(std::filesystem::path path, PcmFormat fileFormat, void *sndfile)
    : m_path(std::move(path)), m_fileFormat(fileFormat), m_file(sndfile)
{
}

WavFileWriter::~WavFileWriter() { close(); }

// May be called repeatedly: clearing the handle makes the destructor's call harmless after an
// explicit one.
void WavFileWriter::close()
{
    if (!m_file)
        return;
    sf_close(handle(m_file));
    m_file = nullptr;
}

// Returns true only when all frames were accepted. A closed writer, a different channel count or a
// buffer without data fails before anything is written; zero frames with data present count as
// success.
bool WavFileWriter::write(const PcmBufferView &buffer)
{
    if (!m_file)
        return false;
    const auto &format = buffer.format();
    const std::uint32_t frames = buffer.frameLength();
    const int channels = m_fileFormat.channelCount;
    if (format.channelCount != channels || !buffer.hasData())
        return false;
    if (frames == 0)
        return true;
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    sf_count_t written = 0;
    switch (format.sampleFormat) {
    case PcmSampleFormat::float32: {
        const float *data = buffer.floatChannelData(0);
        // libsndfile expects the samples of one frame side by side. With two channels, frame 3 of
        // channel 1 goes to index 3 * 2 + 1 = 7. Mono needs no copy, since planar and interleaved
        // are then the same. The scratch vector is a member, so its memory is reused between
        // writes.
        if (!format.interleaved && channels > 1) {
            m_interleaved.resize(samples);
            for (int c = 0; c < channels; ++c) {
                const float *s = buffer.floatChannelData(c);
                for (std::uint32_t i = 0; i < frames; ++i)
                    m_interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
                                  static_cast<std::size_t>(c)] = s[i];
            }
            data = m_interleaved.data();
        }
        written = sf_writef_float(handle(m_file), data, frames);
        break;
    }
    case PcmSampleFormat::int16: {
        const std::int16_t *data = buffer.int16ChannelData(0);
        if (!format.interleaved && channels > 1) {
            m_interleaved16.resize(samples);
            for (int c = 0; c < channels; ++c) {
                const std::int16_t *s = buffer.int16ChannelData(c);
                for (std::uint32_t i = 0; i < frames; ++i)
                    m_interleaved16[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
                                    static_cast<std::size_t>(c)] = s[i];
            }
            data = m_interleaved16.data();
        }
        written = sf_writef_short(handle(m_file), data, frames);
        break;
    }
    case PcmSampleFormat::int32: {
        // Planar 32-bit integers with several channels are refused, as there is no interleaving
        // step for them.
        if (!format.interleaved && channels > 1)
            return false;
        written = sf_writef_int(handle(m_file), buffer.int32ChannelData(0), frames);
        break;
    }
    }
    // The writef calls count frames, not samples, so the result is compared with the frame count.
    return written == static_cast<sf_count_t>(frames);
}

std::string recordingFileName(async::WallTime time)
{
    const auto sinceEpoch = time.time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    long ms = static_cast<long>(millis % 1000);
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // ms gives second 0 and -1, corrected to second -1 and 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    // Fixed-width UTC fields, largest unit first, make names sort by time for four-digit years;
    // two recordings in the same millisecond get the same name.
    std::snprintf(text, sizeof text, "recording-%04d-%02d-%02dT%02d-%02d-%02d.%03ldZ.wav", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

} // namespace quillo::audio
