/*
 * Converts a live stream of PCM buffers, all of one rate, channel count and sample type, to mono
 * 16-bit samples at a target rate. A converter comes from the checked factory, is fed buffers in
 * order, and is drained once at the end; the resampler keeps filter state between calls, so the
 * buffers form one continuous signal. Each buffer is mixed down into a reused float buffer and
 * resampled into a reused output buffer. Returned spans point into that output buffer and hold
 * only until the next call that converts or drains, or until the converter is destroyed.
 */
#include "quillo/audio/Pcm16StreamConverter.h"

#include <soxr.h>

#include <cmath>

#include "quillo/bridge/NumberFormat.h"

namespace quillo::audio {
namespace {

soxr_t handle(void *p) { return static_cast<soxr_t>(p); }

std::string_view sampleFormatName(PcmSampleFormat format)
{
    switch (format) {
    case PcmSampleFormat::float32:
        return "float32";
    case PcmSampleFormat::int16:
        return "int16";
    case PcmSampleFormat::int32:
        return "int32";
    }
    return "unknown";
}

} // namespace

// Returns how many frames of `mono` were written, 0 when there is nothing to read. The vector
// grows but never shrinks, so its size may exceed the result and callers must go by the returned
// count.
std::size_t downmixToMono(const PcmBufferView &buffer, std::vector<float> &mono)
{
    const auto &format = buffer.format();
    const std::size_t frames = buffer.frameLength();
    const int channels = format.channelCount;
    // Growing before the early return matters to the converter: a buffer with frames but no data
    // still leaves a non-null pointer there, and soxr would take a null one as the end of the
    // stream.
    if (mono.size() < frames)
        mono.resize(frames);
    if (frames == 0 || channels <= 0 || !buffer.hasData()) {
        return 0;
    }
    const std::ptrdiff_t stride = buffer.stride();
    const float scale = 1.0F / static_cast<float>(channels);
    // The channels are added up one after the other, so what an earlier buffer left here has to go
    // first.
    std::fill(mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(frames), 0.0F);
    for (int c = 0; c < channels; ++c) {
        switch (format.sampleFormat) {
        case PcmSampleFormat::float32: {
            const float *s = buffer.floatChannelData(c);
            for (std::size_t i = 0; i < frames; ++i)
                mono[i] += s[static_cast<std::ptrdiff_t>(i) * stride];
            break;
        }
        case PcmSampleFormat::int16: {
            const std::int16_t *s = buffer.int16ChannelData(c);
            // Full scale maps to the range from -1 up to just below 1: -32768 becomes -1.0 and
            // 16384 becomes 0.5.
            for (std::size_t i = 0; i < frames; ++i)
                mono[i] += static_cast<float>(s[static_cast<std::ptrdiff_t>(i) * stride]) / 32768.0F;
            break;
        }
        case PcmSampleFormat::int32: {
            const std::int32_t *s = buffer.int32ChannelData(c);
            for (std::size_t i = 0; i < frames; ++i)
                mono[i] += static_cast<float>(static_cast<double>(s[static_cast<std::ptrdiff_t>(i) * stride]) /
                                              2147483648.0);
            break;
        }
        }
    }
    // Turns the sum into the mean: 1.0 and 0.5 add up to 1.5 and end as 0.75.
    if (channels > 1) {
        for (std::size_t i = 0; i < frames; ++i)
            mono[i] *= scale;
    }
    return frames;
}

std::string Pcm16StreamConverter::describe(const PcmFormat &format)
{
    return formatFixed(format.sampleRate, 0) + " Hz, " + std::to_string(format.channelCount) + " ch, " +
           std::string(sampleFormatName(format.sampleFormat)) + (format.interleaved ? ", interleaved" : ", planar");
}

Result<std::unique_ptr<Pcm16StreamConverter>, std::string> Pcm16StreamConverter::make(const PcmFormat &input,
                                                                                      double targetSampleRate)
{
    // Serves only the failure text; soxr gets its settings separately below.
    PcmFormat target{targetSampleRate, 1, PcmSampleFormat::int16, false};
    const auto failure = [&] {
        return "Failed to create audio converter (" + describe(input) + " -> " + describe(target) + ")";
    };
    // Written as negated comparisons so that a NaN rate is refused as well.
    if (!(input.sampleRate > 0) || !std::isfinite(input.sampleRate) || input.channelCount <= 0 ||
        !(targetSampleRate > 0))
        return fail(failure());
    soxr_error_t error = nullptr;
    // No dither: the same audio always gives the same samples, however it is chunked.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(input.sampleRate, targetSampleRate, 1, &error, &io, &quality, nullptr);
    if (error || !soxr)
        return fail(failure());
    // From here the converter owns the soxr handle, and its destructor deletes it.
    return std::unique_ptr<Pcm16StreamConverter>(new Pcm16StreamConverter(input, targetSampleRate, soxr));
}

Pcm16StreamConverter::Pcm16StreamConverter(PcmFormat input, double targetRate, void *soxr)
    : m_input(input), m_targetRate(targetRate), m_soxr(soxr), m_output(kInitialOutputFrames)
{
}

Pcm16StreamConverter::~Pcm16StreamConverter() { soxr_delete(handle(m_soxr)); }

// Output frames to allow for one input buffer, with a margin of 64; 0 means no usable size. For
// 1024 frames from 44100 to 16000 Hz, 371.5 rounds up to 372 and the result is 436.
std::uint64_t Pcm16StreamConverter::outputCapacityFor(double targetRate, double inputRate, std::uint32_t inputFrames)
{
    if (!(inputRate > 0))
        return 0;
    const double frames = std::ceil(targetRate / inputRate * static_cast<double>(inputFrames));
    if (!std::isfinite(frames) || frames > 4.0e9)
        return 0;
    return static_cast<std::uint64_t>(frames) + 64;
}

Result<std::span<const std::int16_t>, std::string> Pcm16StreamConverter::convert(const PcmBufferView &buffer)
{
    // Once drained, soxr has been told that the stream is over, so later input can't continue it.
    if (m_drained)
        return fail(std::string("the input has ended"));
    // The interleaved flag is left out on purpose of the comparison: the mixdown reads each buffer
    // with its own stride, so the layout may change between buffers.
    const auto &format = buffer.format();
    if (format.sampleRate != m_input.sampleRate || format.channelCount != m_input.channelCount ||
        format.sampleFormat != m_input.sampleFormat)
        return fail(std::string("buffer format changed"));
    const std::uint32_t n = buffer.frameLength();
    if (n == 0)
        return std::span<const std::int16_t>{};
    const std::uint64_t capacity = outputCapacityFor(m_targetRate, format.sampleRate, n);
    if (capacity == 0)
        return fail(std::string("buffer too large to convert"));
    // Old samples needn't survive, so the buffer is simply refilled when too small. This may move
    // the storage, which is one reason earlier spans expire.
    if (m_output.size() < capacity)
        m_output.assign(capacity, 0);
    const std::size_t frames = downmixToMono(buffer, m_mono);
    std::size_t produced = 0;
    // At most `capacity` frames out: soxr works in blocks and keeps what does
    // not fit for the next buffer, so chunks stay even in size.
    const soxr_error_t error = soxr_process(handle(m_soxr), m_mono.data(), frames, nullptr, m_output.data(),
                                            static_cast<std::size_t>(capacity), &produced);
    if (error)
        return fail(std::string(error));
    // An empty span is a normal success here: the filter may need more input before it releases
    // samples.
    return std::span<const std::int16_t>(m_output.data(), produced);
}

// Ends the stream and returns the remaining samples as one span. The flag is set before the work,
// so a second call returns an empty span, even if the first one failed.
Result<std::span<const std::int16_t>, std::string> Pcm16StreamConverter::drain()
{
    if (m_drained)
        return std::span<const std::int16_t>{};
    m_drained = true;
    // No input tells soxr the stream has ended; it then hands out what its
    // filter still holds, as many calls as the output needs.
    std::size_t total = 0;
    for (;;) {
        // Keeps at least kInitialOutputFrames free for every call. It resizes rather than
        // reassigns because the `total` samples already collected must stay in front.
        if (m_output.size() - total < kInitialOutputFrames)
            m_output.resize(m_output.size() + kInitialOutputFrames);
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(handle(m_soxr), nullptr, 0, nullptr, m_output.data() + total,
                                                m_output.size() - total, &produced);
        if (error)
            return fail(std::string(error));
        if (produced == 0)
            break;
        total += produced;
    }
    return std::span<const std::int16_t>(m_output.data(), total);
}

} // namespace quillo::audio
