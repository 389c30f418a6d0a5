/*
 * Holds the phase of the current update and its download figures, and signals when they change.
 * The setters compare first and stay silent when the value is the same, while
 * updateDownloadProgress adds up received bytes and derives the fraction from them. That fraction
 * needs an expected length set beforehand.
 */
#include "quillo/update/UpdateState.h"

#include <algorithm>

#include "quillo/bridge/Overloaded.h"

namespace quillo::update {

bool UpdatePhase::isVisible() const
{
    return !is<Idle>() && !is<Checking>();
}

// The pointer leads into the stored phase itself, so it must not be kept across a change of phase.
const std::string *UpdatePhase::version() const
{
    return std::visit(Overloaded{
                          [](const Available &phase) -> const std::string * { return &phase.version; },
                          [](const Downloading &phase) -> const std::string * { return &phase.version; },
                          [](const Extracting &phase) -> const std::string * { return &phase.version; },
                          [](const ReadyToInstall &phase) -> const std::string * { return &phase.version; },
                          [](const auto &) -> const std::string * { return nullptr; },
                      },
                      value);
}

UpdateState::UpdateState(QObject *parent) : QObject(parent) {}

void UpdateState::setPhase(UpdatePhase phase)
{
    if (phase == m_phase)
        return;
    // Stored before the signal, so that a slot reading the phase sees the new one.
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void UpdateState::setDownloadProgress(double progress)
{
    // Compared as stored: a NaN is never equal, so it always notifies.
    if (progress == m_downloadProgress)
        return;
    m_downloadProgress = progress;
    Q_EMIT downloadProgressChanged();
}

void UpdateState::setExpectedContentLength(std::uint64_t length)
{
    if (length == m_expectedContentLength)
        return;
    m_expectedContentLength = length;
    Q_EMIT expectedContentLengthChanged();
}

void UpdateState::setDownloadedLength(std::uint64_t length)
{
    if (length == m_downloadedLength)
        return;
    m_downloadedLength = length;
    Q_EMIT downloadedLengthChanged();
}

void UpdateState::setDownloading(const std::string &version)
{
    setPhase(UpdatePhase::Downloading{version});
    // The expected length is left alone, because it may already have been set when the update was
    // offered.
    setDownloadProgress(0);
    setDownloadedLength(0);
}

void UpdateState::updateDownloadProgress(std::uint64_t receivedLength)
{
    m_downloadedLength += receivedLength;
    Q_EMIT downloadedLengthChanged();
    // With no known length the byte count still grows, but there is nothing to divide by and the
    // progress stays as it is.
    if (m_expectedContentLength == 0)
        return;
    const double fraction =
        static_cast<double>(m_downloadedLength) / static_cast<double>(m_expectedContentLength);
    // More may arrive than was announced: with 1000 bytes expected, 250 give 0.25, and 900 more
    // would give 1.15, which is held at 1.0.
    setDownloadProgress(std::min(fraction, 1.0));
}

void UpdateState::resetProgress()
{
    setDownloadProgress(0);
    setExpectedContentLength(0);
    setDownloadedLength(0);
}

} // namespace quillo::update
