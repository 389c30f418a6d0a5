// The HUD panel's root view. Until the island view lands it draws a plain
// pill against the panel's bottom edge with the name of the current phase.
import QtQuick
import Quillo.HUD

Item {
    id: root

    required property DynamicIslandState islandState

    Rectangle {
        anchors.fill: parent
        visible: root.islandState.phase.isVisible
        radius: Math.min(width, height) / 2 > 24 ? 24 : Math.min(width, height) / 2
        color: "black"

        Text {
            objectName: "phaseName"
            anchors.centerIn: parent
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            visible: parent.height >= 16
            text: root.islandState.phase.name
            color: "white"
            font.pixelSize: 11
        }
    }
}
