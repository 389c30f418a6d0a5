#pragma once
// PCM audio as the capture delivers it: a format, a frame count and samples,
// either interleaved in one plane or one plane per channel.
//
// PcmBufferView refers to samples someone else owns (a capture callback's
// memory); it is cheap to copy and never allocates. PcmBuffer owns its samples
// and is what a component keeps when it must hold audio past the callback.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillo::audio {

enum class PcmSampleFormat { float32, int16, int32 };

std::size_t bytesPerSample(PcmSampleFormat format);

struct PcmFormat {
    double sampleRate = 0;   // frames per second; 0 when unknown
    int channelCount = 0;
    PcmSampleFormat sampleFormat = PcmSampleFormat::float32;
    bool interleaved = true; // one plane of frames rather than one plane per channel

    friend bool operator==(const PcmFormat &, const PcmFormat &) = default;
};

class PcmBufferView {
public:
    PcmBufferView() = default;

    // `data` holds frameLength frames of format.channelCount samples each.
    // The view's format is marked interleaved.
    static PcmBufferView interleaved(PcmFormat format, const void *data, std::uint32_t frameLength);
    // `channels` holds format.channelCount pointers, each to frameLength samples;
    // the pointer array must outlive the view. The view's format is marked planar.
    static PcmBufferView planar(PcmFormat format, const void *const *channels, std::uint32_t frameLength);

    const PcmFormat &format() const { return m_format; }
    std::uint32_t frameLength() const { return m_frameLength; }
    bool hasData() const;

    // The first sample of `channel`, read every stride() samples; null when the
    // samples are of another type, the channel does not exist or there is no data.
    const float *floatChannelData(int channel) const;
    const std::int16_t *int16ChannelData(int channel) const;
    const std::int32_t *int32ChannelData(int channel) const;
    // The same, untyped, whatever the sample type.
    const void *channelData(int channel) const;
    // Samples between two frames of one channel: the channel count when
    // interleaved, 1 otherwise.
    std::ptrdiff_t stride() const;

private:
    const void *channelBase(int channel, PcmSampleFormat wanted) const;

    PcmFormat m_format;
    const void *m_data = nullptr;            // interleaved
    const void *const *m_channels = nullptr; // planar
    std::uint32_t m_frameLength = 0;
};

class PcmBuffer {
public:
    // Zero-filled room for frameCapacity frames; the frame length starts at 0.
    PcmBuffer(PcmFormat format, std::uint32_t frameCapacity);
    // A private copy: same format, capacity = frame length, the samples copied.
    static PcmBuffer copyOf(const PcmBufferView &source);

    PcmBuffer(PcmBuffer &&) noexcept = default;
    PcmBuffer &operator=(PcmBuffer &&) noexcept = default;
    PcmBuffer(const PcmBuffer &) = delete;
    PcmBuffer &operator=(const PcmBuffer &) = delete;

    const PcmFormat &format() const { return m_format; }
    std::uint32_t frameCapacity() const { return m_frameCapacity; }
    std::uint32_t frameLength() const { return m_frameLength; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // Writable samples of one channel (stride as in the view); null for another type.
    float *floatChannelData(int channel);
    std::int16_t *int16ChannelData(int channel);
    std::int32_t *int32ChannelData(int channel);

    // Valid while this buffer lives (moving the buffer keeps it valid).
    PcmBufferView view() const;

private:
    const void *sampleAt(std::size_t index) const;
    void *sampleAt(std::size_t index)
    {
        return const_cast<void *>(static_cast<const PcmBuffer *>(this)->sampleAt(index));
    }
    void buildPlanes();

    PcmFormat m_format;
    std::uint32_t m_frameCapacity = 0;
    std::uint32_t m_frameLength = 0;
    // Exactly one of these holds the samples, by the format's sample type.
    std::vector<float> m_float;
    std::vector<std::int16_t> m_int16;
    std::vector<std::int32_t> m_int32;
    std::vector<const void *> m_planes; // per channel, for planar views
};

} // namespace quillo::audio
