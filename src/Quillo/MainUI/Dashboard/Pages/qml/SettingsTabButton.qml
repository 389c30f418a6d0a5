// One tab of the Settings page's bar: the title over a 2 pt underline, padded
// 14 pt left and right and 8 pt above and below; the whole padded rectangle
// takes clicks and hover. Selected: semibold, white, white underline; else
// medium at 0.4, raised to 0.6 while hovered. Changes fade with the hover
// curve. Keeps the keyboard focus of an ordinary button (space or return
// activates it).
import QtQuick
import Quillo.DesignSystem

Item {
    id: button
    objectName: "settingsTabButton"

    required property string tab
    property string title
    property bool isSelected: false
    readonly property bool isHovered: hover.hovered
    readonly property real titleOpacity: isSelected ? 1.0 : (isHovered ? 0.6 : 0.4)
    readonly property bool isAnimating: opacityFade.running || underlineFade.running

    signal clicked

    activeFocusOnTab: true
    implicitWidth: label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 8 + underline.height + 16

    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()

    Text {
        id: label
        objectName: "settingsTabTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        text: button.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: button.isSelected ? Font.DemiBold : Font.Medium
        color: "white"
        opacity: button.titleOpacity
        Behavior on opacity {
            NumberAnimation {
                id: opacityFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
    }

    Rectangle {
        id: underline
        objectName: "settingsTabUnderline"
        x: 14
        y: label.y + label.height + 8
        width: Math.max(0, button.width - 28)
        height: 2
        color: "white"
        opacity: button.isSelected ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                id: underlineFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: button.activeFocus
        color: "transparent"
        border.width: 1
        border.color: DT.withOpacity(DT.colors.accent, 0.6)
        radius: 4
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: button.clicked()
    }
}
