// Shows the pointing-hand cursor while the pointer is over its parent, and
// leaves the cursor alone when not enabled. Place it inside any clickable
// element; Qt restores the cursor when the pointer leaves or the element goes.
import QtQuick

HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
