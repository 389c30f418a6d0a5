// One read-only card of the home page: a value over its caption. Brightens
// while the pointer is over it; a click does nothing.
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: card
    objectName: "homeConfigCard"

    required property string value
    required property string label
    readonly property bool isHovered: hover.hovered
    readonly property bool isAnimating: fillFade.running || borderFade.running

    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: DT.white(isHovered ? 0.06 : 0.03)
    border.width: 1
    border.color: DT.white(isHovered ? 0.12 : 0.06)
    Behavior on color {
        ColorAnimation {
            id: fillFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }
    Behavior on border.color {
        ColorAnimation {
            id: borderFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    HoverHandler {
        id: hover
    }

    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 4

        Text {
            objectName: "homeConfigCardValue"
            width: parent.width
            text: card.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.8)
        }
        Text {
            objectName: "homeConfigCardLabel"
            width: parent.width
            text: card.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Qt.rgba(1, 1, 1, 0.31)
        }
    }
}
