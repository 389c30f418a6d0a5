#pragma once
// The one table of HUD sizes: the island's size per phase, the panel's fixed
// size per phase derived from it, the rectangle of a phase's content inside a
// (possibly larger) panel, and the placement of the panel on a screen. Pure
// functions. Coordinates are Qt's: screen and window origin at the top
// left, y growing downwards, in device-independent pixels.
#include <QRectF>
#include <QSizeF>

#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/IslandLayout.h"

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
// kept within 120...230.
double promptCardHeight(const QString &message);

// What the island's size depends on besides the phase.
struct IslandSizeInputs {
    bool hasLastResult = false;
    bool isMiniHovered = false;
    // The live-transcript pill's width as it follows its text (120...340).
    double transcriptPillWidth = kTranscribingMinWidth;
};

// The island's size for a phase, as the view draws it: the resting pill is
// 55 x 10 and 80 x 20 under the pointer, the live transcript is as wide as its
// pill, the toolbar depends on `hasLastResult` and the prompt card on its
// message's lines. No other payload changes it.
QSizeF islandSize(const DynamicIslandPhase &phase, const IslandSizeInputs &inputs);

// The panel's size for a phase: the island at its largest in that phase (the
// hovered pill, the widest transcript), so the island is never clipped.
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
