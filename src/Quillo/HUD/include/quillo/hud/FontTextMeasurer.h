#pragma once
// Measures text with a font's metrics: the advance of the whole string, the
// width the view framework lays the same text out in. Needs a GUI application.
#include <QFont>
#include <QFontMetricsF>

#include "quillo/hud/LiveTranscriptLayout.h"

namespace quillo::hud {

class FontTextMeasurer final : public TextMeasurer {
public:
    explicit FontTextMeasurer(const QFont &font) : m_metrics(font) {}
    double width(const QString &text) const override { return m_metrics.horizontalAdvance(text); }

private:
    QFontMetricsF m_metrics;
};

} // namespace quillo::hud
