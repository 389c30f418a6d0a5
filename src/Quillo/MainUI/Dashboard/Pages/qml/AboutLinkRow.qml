// One link line of the About tab: its symbol, its caption and an arrow at the
// right end. The caption and the arrow brighten while the pointer is over the
// row; a click on the symbol, the caption or the arrow emits open().
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: row

    required property string iconName
    required property string label
    signal open()

    readonly property bool isHovered: hover.hovered
    readonly property bool isAnimating: labelFade.running || arrowFade.running

    implicitHeight: Math.max(caption.implicitHeight, 16)

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    Item {
        id: iconFrame
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: icon.implicitHeight

        SymbolIcon {
            id: icon
            anchors.centerIn: parent
            name: row.iconName
            pointSize: 12
            color: DT.white(0.4)
        }
        TapHandler {
            onTapped: row.open()
        }
    }
    Text {
        id: caption
        objectName: "aboutLinkLabel"
        anchors.left: iconFrame.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: DT.white(row.isHovered ? 0.9 : 0.6)
        Behavior on color {
            ColorAnimation {
                id: labelFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
        TapHandler {
            onTapped: row.open()
        }
    }
    SymbolIcon {
        id: arrow
        objectName: "aboutLinkArrow"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: "arrow.up.forward"
        pointSize: 10
        color: DT.white(row.isHovered ? 0.5 : 0.2)
        Behavior on color {
            ColorAnimation {
                id: arrowFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }
        TapHandler {
            onTapped: row.open()
        }
    }
}
