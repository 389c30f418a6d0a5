// The cards' wide flat button: a symbol and a title on a faint rounded plate,
// as wide as it is laid out and at least 36 points high. Pressing it emits
// `action` once. It has no hover state; pressed, its label dims.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: button

    property string title
    // The symbol's name (see Symbols.js).
    property string icon

    signal action()

    implicitWidth: label.implicitWidth + 24
    implicitHeight: Math.max(36, label.implicitHeight)

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.action()

    Rectangle {
        objectName: "actionButtonPlate"
        anchors.fill: parent
        radius: 10
        color: DesignTokens.colors.overlayMedium
        antialiasing: true
    }

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 5
        opacity: tap.pressed ? 0.6 : 1

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: button.icon
            pointSize: 12
            color: DesignTokens.colors.primaryText
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DesignTokens.colors.primaryText
        }
    }

    MouseArea {
        id: tap
        anchors.fill: parent
        onClicked: button.action()
    }
}
