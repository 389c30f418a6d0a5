#pragma once
// Hands converted PCM16 chunks from the capture thread to the consumer of one
// live stream: counts the frames it accepts, refuses audio once capture stops,
// and ends the stream exactly once, after every chunk it accepted.
//
// enqueue() runs on the capture thread; stopAccepting(), finish() and the
// readings may run on any thread. The lock guards the flags and the counter and
// is also held while a chunk or the end is handed to the stream: that hand-off
// only queues (it never waits for the consumer), and holding the lock is what
// keeps every accepted chunk ahead of the end.
#include <QByteArray>

#include <cstdint>
#include <mutex>

#include "quillo/audio/PcmChunkStream.h"

namespace quillo::audio {

class AudioStreamingCore {
public:
    // The stream keeps only its newest chunks when the consumer lags.
    static constexpr std::size_t kBufferedChunks = 128;

    AudioStreamingCore(PcmChunkSender sender, double sampleRate);
    AudioStreamingCore(const AudioStreamingCore &) = delete;
    AudioStreamingCore &operator=(const AudioStreamingCore &) = delete;

    // One chunk of 16-bit little-endian mono samples and its frame count.
    // Dropped, uncounted, once the core stopped accepting or finished.
    void enqueue(QByteArray pcm16, std::int64_t frames);
    // Refuses later chunks; the stream stays open until finish().
    void stopAccepting();
    // Ends the stream once; safe to call any number of times from any thread.
    void finish();

    double sampleRate() const { return m_sampleRate; }
    std::int64_t framesWritten() const;
    bool isFinished() const;

private:
    mutable std::mutex m_lock;
    PcmChunkSender m_sender;
    const double m_sampleRate;
    std::int64_t m_framesWritten = 0;
    bool m_accepting = true;
    bool m_finished = false;
};

} // namespace quillo::audio
