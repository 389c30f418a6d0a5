// The HUD panel's root view: the island over the whole panel, against its
// bottom edge, so it stays in place while the panel is larger than the phase
// needs.
import QtQml
import QtQuick
import Quillo.HUD

Item {
    id: root

    required property DynamicIslandState islandState

    DynamicIslandHUD {
        objectName: "island"
        anchors.fill: parent
        islandState: root.islandState
    }
}
