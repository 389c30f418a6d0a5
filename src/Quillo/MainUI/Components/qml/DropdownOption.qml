// One row of the drop-down's list: a check mark column (shown for the current
// choice), the option's icon when it has one, and its label (13 pt medium,
// white, at 0.8 unless chosen), on a faint plate while hovered.
import QtQuick
import Quillo.DesignSystem

Item {
    id: option
    objectName: "dropdownOption"

    required property var item
    property bool isSelected: false
    readonly property bool isHovered: area.containsMouse
    readonly property string icon: item.icon ? item.icon : ""
    readonly property bool isAnimating: plateFade.running
    signal clicked()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 12

    property color plateColor: Qt.rgba(1, 1, 1, isHovered ? 0.1 : 0)
    Behavior on plateColor {
        ColorAnimation {
            id: plateFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: option.plateColor
    }

    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Item {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                objectName: "dropdownOptionCheck"
                anchors.centerIn: parent
                name: "checkmark"
                pointSize: 11
                bold: true
                color: "white"
                opacity: option.isSelected ? 1 : 0
            }
        }
        Text {
            objectName: "dropdownOptionIcon"
            visible: option.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: option.icon
            textFormat: Text.PlainText
            font.pixelSize: 15
        }
        Text {
            objectName: "dropdownOptionLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: option.item.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, option.isSelected ? 1 : 0.8)
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: option.clicked()
    }
}
