/*
 * Holds PCM audio in either of two layouts, interleaved or planar, and gives typed access to its
 * channels. The view only borrows memory, while the buffer owns zero-filled storage and hands out
 * views of it. Readers take a channel's start pointer and step by the stride, which lets one loop
 * serve both layouts. Planar buffers also keep a table of plane pointers into their own storage,
 * so the table has to be rebuilt whenever that storage is replaced.
 */
#include "quillo/audio/PcmBuffer.h"

#include <algorithm>
#include <cstring>

namespace quillo::audio {

std::size_t bytesPerSample(PcmSampleFormat format)
{
    switch (format) {
    case PcmSampleFormat::float32:
        return 4;
    case PcmSampleFormat::int16:
        return 2;
    case PcmSampleFormat::int32:
        return 4;
    }
    return 0;
}

// Sets the layout flag itself, whatever the passed format says. Only the pointer is kept, so the
// samples must outlive the view.
PcmBufferView PcmBufferView::interleaved(PcmFormat format, const void *data, std::uint32_t frameLength)
{
    PcmBufferView view;
    format.interleaved = true;
    view.m_format = format;
    view.m_data = data;
    view.m_frameLength = frameLength;
    return view;
}

// Both the pointer array and the planes must outlive the view, and the array needs an entry for
// each of the format's channels.
PcmBufferView PcmBufferView::planar(PcmFormat format, const void *const *channels, std::uint32_t frameLength)
{
    PcmBufferView view;
    format.interleaved = false;
    view.m_format = format;
    view.m_channels = channels;
    view.m_frameLength = frameLength;
    return view;
}

bool PcmBufferView::hasData() const
{
    return m_format.interleaved ? m_data != nullptr : m_channels != nullptr;
}

// Null for a sample type other than the stored one, a channel out of range or absent data, so a
// typed accessor never reinterprets samples. Interleaved channels start one sample apart: channel
// 1 of int16 stereo begins 2 bytes in.
const void *PcmBufferView::channelBase(int channel, PcmSampleFormat wanted) const
{
    if (m_format.sampleFormat != wanted || channel < 0 || channel >= m_format.channelCount)
        return nullptr;
    if (!m_format.interleaved)
        return m_channels ? m_channels[channel] : nullptr;
    if (!m_data)
        return nullptr;
    return static_cast<const std::byte *>(m_data) + static_cast<std::size_t>(channel) * bytesPerSample(wanted);
}

const void *PcmBufferView::channelData(int channel) const
{
    return channelBase(channel, m_format.sampleFormat);
}

const float *PcmBufferView::floatChannelData(int channel) const
{
    return static_cast<const float *>(channelBase(channel, PcmSampleFormat::float32));
}

const std::int16_t *PcmBufferView::int16ChannelData(int channel) const
{
    return static_cast<const std::int16_t *>(channelBase(channel, PcmSampleFormat::int16));
}

const std::int32_t *PcmBufferView::int32ChannelData(int channel) const
{
    return static_cast<const std::int32_t *>(channelBase(channel, PcmSampleFormat::int32));
}

// Counted in samples, not bytes. In interleaved stereo it is 2, so frame 3 of channel 1 lies 6
// samples past that channel's start. The lower bound of 1 covers a format without channels.
std::ptrdiff_t PcmBufferView::stride() const
{
    return m_format.interleaved ? std::max(m_format.channelCount, 1) : 1;
}

PcmBuffer::PcmBuffer(PcmFormat format, std::uint32_t frameCapacity)
    : m_format(format), m_frameCapacity(frameCapacity)
{
    // Widened before multiplying so that the product isn't cut to 32 bits; a negative channel
    // count gives an empty buffer. Only the vector of the format's own type is filled, and the
    // others stay empty.
    const std::size_t samples = static_cast<std::size_t>(frameCapacity) * static_cast<std::size_t>(std::max(format.channelCount, 0));
    switch (format.sampleFormat) {
    case PcmSampleFormat::float32:
        m_float.assign(samples, 0.0f);
        break;
    case PcmSampleFormat::int16:
        m_int16.assign(samples, 0);
        break;
    case PcmSampleFormat::int32:
        m_int32.assign(samples, 0);
        break;
    }
    buildPlanes();
}

// Planes lie a full capacity apart, whatever the current frame length: with a capacity of 480,
// channel 1 starts at sample 480. Interleaved buffers need no table.
void PcmBuffer::buildPlanes()
{
    m_planes.clear();
    if (m_format.interleaved)
        return;
    for (int channel = 0; channel < m_format.channelCount; ++channel)
        m_planes.push_back(sampleAt(static_cast<std::size_t>(channel) * m_frameCapacity));
}

// The index counts samples across the whole storage, not frames or bytes, and isn't checked
// against the size.
const void *PcmBuffer::sampleAt(std::size_t index) const
{
    switch (m_format.sampleFormat) {
    case PcmSampleFormat::float32:
        return m_float.data() + index;
    case PcmSampleFormat::int16:
        return m_int16.data() + index;
    case PcmSampleFormat::int32:
        return m_int32.data() + index;
    }
    return nullptr;
}

// The copy's capacity equals the source's frame length, so its planes are packed without gaps and
// the offset of channel times frames below matches the plane table.
PcmBuffer PcmBuffer::copyOf(const PcmBufferView &source)
{
    PcmBuffer copy(source.format(), source.frameLength());
    copy.m_frameLength = source.frameLength();
    const auto &format = source.format();
    const std::size_t frames = source.frameLength();
    const std::size_t sampleSize = bytesPerSample(format.sampleFormat);
    if (frames == 0 || format.channelCount <= 0)
        return copy;
    // Interleaved channels share one block, so a single copy takes them all: 480 stereo frames of
    // int16 are 480 * 2 * 2 = 1920 bytes.
    if (format.interleaved) {
        // Without data the copy keeps its frame length and stays silent.
        if (const void *from = source.channelData(0))
            std::memcpy(copy.sampleAt(0), from, frames * static_cast<std::size_t>(format.channelCount) * sampleSize);
        return copy;
    }
    for (int channel = 0; channel < format.channelCount; ++channel) {
        // A missing plane leaves zeros in its channel, and the other channels are still copied.
        if (const void *from = source.channelData(channel))
            std::memcpy(copy.sampleAt(static_cast<std::size_t>(channel) * frames), from, frames * sampleSize);
    }
    return copy;
}

// Asking for 600 frames with a capacity of 480 gives 480. Neither the samples nor the plane
// pointers change.
void PcmBuffer::setFrameLength(std::uint32_t frames)
{
    m_frameLength = std::min(frames, m_frameCapacity);
}

namespace {

// The emptiness test also rejects the wrong type, since the constructor fills just the vector that
// matches the format. With interleaved data the caller has to step by the channel count.
template <class T>
T *channelPointer(std::vector<T> &samples, const PcmFormat &format, std::uint32_t capacity, int channel)
{
    if (samples.empty() || channel < 0 || channel >= format.channelCount)
        return nullptr;
    const std::size_t offset = format.interleaved ? static_cast<std::size_t>(channel)
                                                  : static_cast<std::size_t>(channel) * capacity;
    return samples.data() + offset;
}

} // namespace

float *PcmBuffer::floatChannelData(int channel)
{
    return channelPointer(m_float, m_format, m_frameCapacity, channel);
}

std::int16_t *PcmBuffer::int16ChannelData(int channel)
{
    return channelPointer(m_int16, m_format, m_frameCapacity, channel);
}

std::int32_t *PcmBuffer::int32ChannelData(int channel)
{
    return channelPointer(m_int32, m_format, m_frameCapacity, channel);
}

// The frame length is copied into the view, so a later setFrameLength doesn't reach it. The view
// points into this buffer, for planar audio through the plane table, and must not outlive it.
PcmBufferView PcmBuffer::view() const
{
    if (m_format.interleaved)
        return PcmBufferView::interleaved(m_format, sampleAt(0), m_frameLength);
    return PcmBufferView::planar(m_format, m_planes.data(), m_frameLength);
}

} // namespace quillo::audio
