#pragma once
// Writes a recording as a WAV file through libsndfile: 32-bit float samples at
// the input's rate and channel count (16-bit PCM when float cannot be written
// for that layout). The file is created new with mode 0600 and never follows a
// link; its header is complete once close() returns or the writer is destroyed.
//
// Not thread-safe: the recorder serialises writes under its own lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/audio/PcmBuffer.h"
#include "quillo/bridge/Result.h"

namespace quillo::audio {

class WavFileWriter {
public:
    // Fails with a description when the file cannot be created or opened
    // (an existing file is never overwritten).
    static Result<std::unique_ptr<WavFileWriter>, std::string> create(const std::filesystem::path &path,
                                                                      const PcmFormat &input);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Writes every frame of the buffer (its format must match the input's rate
    // and channels). False when the write failed or was short.
    bool write(const PcmBufferView &buffer);
    // Completes the header and closes the file; idempotent.
    void close();

    const std::filesystem::path &path() const { return m_path; }
    // The format of the samples in the file (float32 unless the fallback was taken).
    const PcmFormat &fileFormat() const { return m_fileFormat; }

private:
    WavFileWriter(std::filesystem::path path, PcmFormat fileFormat, void *sndfile);

    std::filesystem::path m_path;
    PcmFormat m_fileFormat;
    void *m_file; // SNDFILE*
    std::vector<float> m_interleaved; // for planar input
    std::vector<std::int16_t> m_interleaved16;
};

// "recording-2025-03-04T05-06-07.089Z.wav": the time in UTC with milliseconds,
// every ":" replaced by "-".
std::string recordingFileName(async::WallTime time);

} // namespace quillo::audio
