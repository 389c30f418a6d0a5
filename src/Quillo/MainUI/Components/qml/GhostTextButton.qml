// A quiet text button without chrome (12 pt). Without a colour it is white at
// 0.25, and at 0.5 and underlined while hovered; with one it is that colour in
// medium weight, at 0.8 of it while hovered, never underlined. Never takes the
// keyboard focus; the colour change follows the pointer with the hover motion.
import QtQuick
import Quillo.DesignSystem

Item {
    id: button
    objectName: "ghostTextButton"

    required property string text
    // Unset (transparent) means the quiet white style.
    property color tint: "transparent"
    readonly property bool hasTint: tint.a > 0
    readonly property bool isHovered: area.containsMouse
    readonly property bool isAnimating: colorFade.running
    signal clicked()

    readonly property color restingColor: hasTint ? tint : Qt.rgba(1, 1, 1, 0.25)
    readonly property color hoveredColor: hasTint ? DT.withOpacity(tint, 0.8) : Qt.rgba(1, 1, 1, 0.5)
    property color textColor: isHovered ? hoveredColor : restingColor
    Behavior on textColor {
        ColorAnimation {
            id: colorFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    activeFocusOnTab: false

    Text {
        id: label
        objectName: "ghostTextButtonLabel"
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: button.hasTint ? Font.Medium : Font.Normal
        font.underline: button.isHovered && !button.hasTint
        color: button.textColor
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
