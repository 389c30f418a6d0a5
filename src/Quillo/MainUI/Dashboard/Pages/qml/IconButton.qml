// A small symbol button of a compose-mode row: the symbol at 10 pt in its
// tint (at 0.7 of it until hovered) in a 22 pt box, on a faint rounded fill
// while hovered. Its clicks are its own: they never reach the row beneath.
// Sets no cursor of its own.
import QtQuick
import Quillo.DesignSystem

Item {
    id: button
    objectName: "iconButton"

    // A symbol name of Symbols.js.
    required property string icon
    required property color tint
    signal action()

    readonly property bool isHovered: hover.hovered
    readonly property bool isAnimating: fillFade.running || tintFade.running

    implicitWidth: 22
    implicitHeight: 22
    activeFocusOnTab: false

    HoverHandler {
        id: hover
    }

    Rectangle {
        objectName: "iconButtonFill"
        anchors.fill: parent
        radius: 4
        color: button.isHovered ? DT.white(0.08) : "transparent"
        Behavior on color {
            ColorAnimation {
                id: fillFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
    }

    SymbolIcon {
        objectName: "iconButtonSymbol"
        anchors.centerIn: parent
        name: button.icon
        pointSize: 10
        color: DT.withOpacity(button.tint, button.tint.a * (button.isHovered ? 1 : 0.7))
        Behavior on color {
            ColorAnimation {
                id: tintFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: button.action()
    }
}
