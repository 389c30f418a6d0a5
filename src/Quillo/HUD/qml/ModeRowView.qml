// One mode in the compose-mode menu: the mode's symbol (built-in modes) or
// colour dot (the user's), its name on one line, and a check mark when it is
// the mode in use. Its label, symbol and plate colours follow the selection and
// the pointer (0.18 s ease-in-out). A click reports the mode's id.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: row
    objectName: "modeRow"

    // The row's map from the menu: id, name, isBuiltin, isSelected, iconName, modeColor.
    required property var mode
    required property ComposeDropdownMenu menu
    readonly property bool isBuiltin: mode.isBuiltin
    readonly property bool isSelected: mode.isSelected
    readonly property string iconName: mode.iconName
    readonly property bool isHovered: area.containsMouse

    readonly property var colors: menu.rowColors(isSelected, isHovered, mode.modeColor)
    property color labelColor: colors.label
    property color iconColor: colors.icon
    property color backgroundColor: colors.background
    Behavior on labelColor { ColorAnimation { duration: DesignTokens.animation.easeQuick.duration; easing.type: Easing.BezierSpline; easing.bezierCurve: DesignTokens.animation.easeQuick.curve } }
    Behavior on iconColor { ColorAnimation { duration: DesignTokens.animation.easeQuick.duration; easing.type: Easing.BezierSpline; easing.bezierCurve: DesignTokens.animation.easeQuick.curve } }
    Behavior on backgroundColor { ColorAnimation { duration: DesignTokens.animation.easeQuick.duration; easing.type: Easing.BezierSpline; easing.bezierCurve: DesignTokens.animation.easeQuick.curve } }

    Rectangle {
        objectName: "modeRowBackground"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: row.backgroundColor
    }

    Item {
        id: mark
        x: 12
        width: 14
        height: 14
        anchors.verticalCenter: parent.verticalCenter

        SymbolIcon {
            objectName: "modeRowIcon"
            visible: row.isBuiltin
            anchors.fill: parent
            name: row.iconName
            pointSize: 14
            color: row.iconColor
        }

        Rectangle {
            objectName: "modeRowDot"
            visible: !row.isBuiltin
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            antialiasing: true
            color: row.mode.modeColor
        }
    }

    Text {
        objectName: "modeRowName"
        anchors.left: mark.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, (check.visible ? check.x - 8 : row.width - 12) - x)
        text: row.mode.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        font.weight: Font.Medium
        color: row.labelColor
    }

    Text {
        id: check
        objectName: "modeRowCheck"
        visible: row.isSelected
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2713"
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Qt.rgba(1, 1, 1, 2 / 3)
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.menu.select(row.mode.id)
    }
}
