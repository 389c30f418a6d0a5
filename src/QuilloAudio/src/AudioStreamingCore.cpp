/*
 * Passes sample chunks to a sender and counts their frames, with one lock keeping count, flags and
 * sends in step. stopAccepting() drops later chunks but leaves the stream open; finish() ends it
 * for good.
 */
#include "quillo/audio/AudioStreamingCore.h"

namespace quillo::audio {

AudioStreamingCore::AudioStreamingCore(PcmChunkSender sender, double sampleRate)
    : m_sender(std::move(sender)), m_sampleRate(sampleRate)
{
}

void AudioStreamingCore::enqueue(QByteArray pcm16, std::int64_t frames)
{
    std::lock_guard lock(m_lock);
    if (m_finished || !m_accepting)
        return;
    // Counted on acceptance, so chunks a lagging consumer loses are still included.
    m_framesWritten += frames;
    // A lagging consumer loses the oldest chunks; the outcome needs no action.
    (void)m_sender.send(std::move(pcm16));
}

void AudioStreamingCore::stopAccepting()
{
    std::lock_guard lock(m_lock);
    m_accepting = false;
}

void AudioStreamingCore::finish()
{
    std::lock_guard lock(m_lock);
    // Keeps a repeated call from finishing the sender twice.
    if (m_finished)
        return;
    m_accepting = false;
    m_finished = true;
    m_sender.finish();
}

std::int64_t AudioStreamingCore::framesWritten() const
{
    std::lock_guard lock(m_lock);
    return m_framesWritten;
}

bool AudioStreamingCore::isFinished() const
{
    std::lock_guard lock(m_lock);
    return m_finished;
}

} // namespace quillo::audio
