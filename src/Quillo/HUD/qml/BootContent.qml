// The boot pill: the breathing orb and a one-line status text, pushed to the
// leading side.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: boot

    // The status text; absent (null) shows "Starting…".
    property var message: null
    property bool isActive: true

    implicitWidth: 160
    implicitHeight: 44

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        BreathingOrb {
            id: orb
            anchors.verticalCenter: parent.verticalCenter
            isActive: boot.isActive
        }

        Text {
            objectName: "bootText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - orb.width - parent.spacing)
            text: boot.message ?? "Starting\u2026"
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.9)
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
