/*
 * Computes sizes and places for the island and its panel from plain arguments, keeping no state.
 * islandSize gives what is drawn now and panelSize the room set aside for a phase; phaseRect
 * places that room within the panel, and placePanel places the panel on the screen. Coordinates
 * run downwards from the top left.
 */
#include "quillo/hud/HUDPanelGeometry.h"

#include <algorithm>

namespace quillo::hud {

double promptCardHeight(const QString &message)
{
    // A carriage return before a line feed belongs to the same break, so
    // every line feed is one break whichever convention the text uses.
    const auto lines = message.count(u'\n') + 1;
    // Wrapped lines are not counted. One line gives 97, raised to 120; three give 2 * 18 + 97 =
    // 133; nine give 241, cut to 230.
    return std::clamp((lines - 1) * 18.0 + 97.0, 120.0, 230.0);
}

QSizeF islandSize(const DynamicIslandPhase &phase, const IslandSizeInputs &inputs)
{
    using Kind = DynamicIslandPhase::Kind;
    switch (phase.kind()) {
    case Kind::Hidden: return {55, 10};
    case Kind::Mini: return inputs.isMiniHovered ? QSizeF(80, 20) : QSizeF(55, 10);
    case Kind::Boot: return {160, 44};
    case Kind::Hello: return {120, 44};
    case Kind::Listening:
    case Kind::Composing:
        return {120, 44};
    case Kind::Transcribing:
        return {std::clamp(inputs.transcriptPillWidth, kTranscribingMinWidth, kTranscribingMaxWidth), 44};
    case Kind::Processing:
    case Kind::ComposeProcessing:
        return {44, 44};
    case Kind::Result: return {340, 180};
    case Kind::Prompt: return {340, promptCardHeight(phase.message().value_or(QString()))};
    case Kind::Error: return {340, 120};
    case Kind::ErrorReport: return {340, 100};
    case Kind::Toolbar: return {inputs.hasLastResult ? 244.0 : 206.0, 44};
    }
    return {};
}

QSizeF panelSize(const DynamicIslandPhase &phase, bool hasLastResult)
{
    // Assumes the hovered pill and the widest transcript, so the panel need not resize on hover or
    // while the transcript grows.
    return islandSize(phase, {.hasLastResult = hasLastResult,
                              .isMiniHovered = true,
                              .transcriptPillWidth = kTranscribingMaxWidth});
}

QRectF phaseRect(const DynamicIslandPhase &phase, bool hasLastResult, QSizeF size)
{
    if (phase.kind() == DynamicIslandPhase::Kind::Hidden)
        return {};
    // A 206 by 44 toolbar in a 340 by 180 panel lands at x 67, y 136.
    const QSizeF content = panelSize(phase, hasLastResult);
    return {(size.width() - content.width()) / 2, size.height() - content.height(), content.width(),
            content.height()};
}

// In an area of 1440 by 875 starting at x 0, y 25, a 120 by 44 panel kept 10 from the bottom gets
// x 660, y 846.
QRectF placePanel(const QRectF &visibleFrame, QSizeF size, VerticalPlacement placement)
{
    const double x = visibleFrame.left() + (visibleFrame.width() - size.width()) * 0.5;
    double y = placement.edge == VerticalPlacement::Edge::Bottom
                   ? visibleFrame.top() + visibleFrame.height() - placement.distance - size.height()
                   : visibleFrame.top() + placement.distance;
    // Bottom edge inside the area first; the top edge wins when both cannot hold.
    y = std::max(std::min(y, visibleFrame.top() + visibleFrame.height() - size.height()), visibleFrame.top());
    return {x, y, size.width(), size.height()};
}

// One smaller side is enough, even if the other grows.
bool isShrink(const QRectF &target, const QRectF &current)
{
    return target.width() < current.width() || target.height() < current.height();
}

} // namespace quillo::hud
