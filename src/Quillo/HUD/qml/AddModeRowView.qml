// The compose-mode menu's last row: a plus and "Add mode", brightening while
// the pointer is over it (0.18 s ease-in-out). A click emits `tap`.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: row
    objectName: "addModeRow"

    readonly property bool isHovered: area.containsMouse

    signal tap()

    property real hoverAmount: isHovered ? 1 : 0
    Behavior on hoverAmount {
        NumberAnimation {
            duration: DesignTokens.animation.easeQuick.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.easeQuick.curve
        }
    }
    function mix(hovered: real, rest: real): real {
        return rest + (hovered - rest) * row.hoverAmount;
    }

    Rectangle {
        objectName: "addModeBackground"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: Qt.rgba(1, 1, 1, row.mix(0.04, 0))
    }

    SymbolIcon {
        id: plus
        x: 12
        width: 14
        height: 14
        anchors.verticalCenter: parent.verticalCenter
        name: "plus"
        pointSize: 14
        color: Qt.rgba(1, 1, 1, row.mix(0.45, 0.25))
    }

    Text {
        objectName: "addModeLabel"
        anchors.left: plus.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: "Add mode"
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, row.mix(0.52, 0.31))
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.tap()
    }
}
