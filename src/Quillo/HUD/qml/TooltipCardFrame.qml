// The plate of the hint cards: opaque black with a thin white outline, 6
// points of padding above and below and 10 on either side of a content of
// `contentWidth` x `contentHeight`, which the card lays out from (10, 6).
import QtQml
import QtQuick

Rectangle {
    property real contentWidth
    property real contentHeight

    implicitWidth: contentWidth + 20
    implicitHeight: contentHeight + 12
    radius: 8
    antialiasing: true
    color: "black"
    border.width: 0.5
    border.color: Qt.rgba(1, 1, 1, 0.19)
}
