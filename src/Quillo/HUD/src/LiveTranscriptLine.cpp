#include "quillo/hud/LiveTranscriptLine.h"

#include "quillo/hud/FontTextMeasurer.h"

namespace quillo::hud {

LiveTranscriptLine::LiveTranscriptLine(QObject *parent) : QObject(parent) {}

void LiveTranscriptLine::setConfirmed(const QString &confirmed)
{
    if (m_confirmed == confirmed)
        return;
    m_confirmed = confirmed;
    Q_EMIT confirmedChanged();
    scheduleRecompute();
}

void LiveTranscriptLine::setProvisional(const QString &provisional)
{
    if (m_provisional == provisional)
        return;
    m_provisional = provisional;
    Q_EMIT provisionalChanged();
    scheduleRecompute();
}

void LiveTranscriptLine::setFont(const QFont &font)
{
    if (m_font == font)
        return;
    m_font = font;
    Q_EMIT fontChanged();
    scheduleRecompute();
}

LastLine LiveTranscriptLine::layOut() const
{
    return computeLastLine(m_confirmed, m_provisional, FontTextMeasurer(m_font));
}

void LiveTranscriptLine::componentComplete()
{
    m_complete = true;
    m_rolling.appear(layOut());
    m_lineWidth = FontTextMeasurer(m_font).width(m_rolling.currentLine().line);
    Q_EMIT lineChanged();
}

void LiveTranscriptLine::scheduleRecompute()
{
    // Confirmed and provisional text arrive as two writes for one change of
    // the transcript; lay out once, after both.
    if (!m_complete || m_recomputePending)
        return;
    m_recomputePending = true;
    QMetaObject::invokeMethod(this, &LiveTranscriptLine::recompute, Qt::QueuedConnection);
}

void LiveTranscriptLine::recompute()
{
    m_recomputePending = false;
    const int generation = m_rolling.lineGeneration();
    m_rolling.update(layOut());
    m_lineWidth = FontTextMeasurer(m_font).width(m_rolling.currentLine().line);
    // The roll first, while the views still show the old line: the view in
    // front keeps it as it leaves, and the one coming in takes the new line.
    if (m_rolling.lineGeneration() != generation)
        Q_EMIT lineGenerationChanged();
    Q_EMIT lineChanged();
}

} // namespace quillo::hud
