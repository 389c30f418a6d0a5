#pragma once
// The live transcript's shown line for QML: wraps confirmed + provisional text
// with the line's font, keeps the last line and decides when it rolls. Each
// roll raises `lineGeneration` by one; the view swaps line views on it. Input
// changes are laid out once, in the next turn of the event loop. Main thread
// only.
#include <QFont>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/hud/LiveTranscriptLayout.h"

namespace quillo::hud {

class LiveTranscriptLine : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString confirmed READ confirmed WRITE setConfirmed NOTIFY confirmedChanged)
    Q_PROPERTY(QString provisional READ provisional WRITE setProvisional NOTIFY provisionalChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QString line READ line NOTIFY lineChanged)
    Q_PROPERTY(int confirmedCount READ confirmedCount NOTIFY lineChanged)
    Q_PROPERTY(int lineGeneration READ lineGeneration NOTIFY lineGenerationChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY lineChanged)
    // The shown line's width in the font; at most the wrap width for wrapped text.
    Q_PROPERTY(double lineWidth READ lineWidth NOTIFY lineChanged)

public:
    explicit LiveTranscriptLine(QObject *parent = nullptr);

    const QString &confirmed() const { return m_confirmed; }
    void setConfirmed(const QString &confirmed);
    const QString &provisional() const { return m_provisional; }
    void setProvisional(const QString &provisional);
    const QFont &font() const { return m_font; }
    void setFont(const QFont &font);

    QString line() const { return m_rolling.currentLine().line; }
    int confirmedCount() const { return static_cast<int>(m_rolling.currentLine().confirmedCount); }
    int lineGeneration() const { return m_rolling.lineGeneration(); }
    int lineCount() const { return static_cast<int>(m_rolling.lastWrappedLineCount()); }
    double lineWidth() const { return m_lineWidth; }

    // Until the view is complete nothing is computed; completion is its
    // appearance, which shows the line as it is, without rolling.
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void confirmedChanged();
    void provisionalChanged();
    void fontChanged();
    void lineChanged();
    void lineGenerationChanged();

private:
    LastLine layOut() const;
    void scheduleRecompute();
    void recompute();

    QString m_confirmed;
    QString m_provisional;
    QFont m_font;
    RollingLine m_rolling;
    double m_lineWidth = 0;
    bool m_complete = false;
    bool m_recomputePending = false;
};

} // namespace quillo::hud
