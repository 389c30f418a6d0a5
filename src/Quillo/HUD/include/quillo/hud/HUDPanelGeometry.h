#pragma once
// The HUD panel's fixed size per phase, the rectangle of a phase's content
// inside a (possibly larger) panel, and the placement of the panel on a screen.
// Pure functions. Coordinates are Qt's: screen and window origin at the top
// left, y growing downwards, in device-independent pixels.
#include <QRectF>
#include <QSizeF>

#include "quillo/hud/DynamicIslandPhase.h"

namespace quillo::hud {

// How far the panel sits from the bottom (or top) edge of the visible area.
struct VerticalPlacement {
    enum class Edge { Bottom, Top };
    Edge edge = Edge::Bottom;
    double distance = 24;

    static VerticalPlacement bottom(double distance) { return {Edge::Bottom, distance}; }
    static VerticalPlacement top(double distance) { return {Edge::Top, distance}; }

    friend bool operator==(const VerticalPlacement &, const VerticalPlacement &) = default;
};

// Height of the prompt card for a message: one line per line feed (a carriage
// return plus line feed is one break; empty lines count), (lines - 1) x 18 + 97,
// kept within 120...230. The island and the panel both use it.
double promptCardHeight(const QString &message);

// The panel's size for a phase; the toolbar depends on `hasLastResult`, and the
// prompt takes its card's height so the card is never clipped. No other
// payload changes it.
QSizeF panelSize(const DynamicIslandPhase &phase, bool hasLastResult);

// The phase's content rectangle inside a panel of `size`: centred horizontally
// and standing on the panel's bottom edge. Empty for hidden.
QRectF phaseRect(const DynamicIslandPhase &phase, bool hasLastResult, QSizeF size);

// Where a panel of `size` goes on a screen whose visible area (without panels
// and docks) is `visibleFrame`: centred horizontally, `placement` from the edge,
// kept inside the visible area (its top edge wins when the area is too low).
QRectF placePanel(const QRectF &visibleFrame, QSizeF size, VerticalPlacement placement);

// True when `target` is narrower or lower than `current`: a shrink, which an
// animated frame update defers as a whole.
bool isShrink(const QRectF &target, const QRectF &current);

} // namespace quillo::hud
