// The badge of an engine that cannot be used now: an amber dot and
// "Unavailable" at 10 pt on a faint amber plate with 4 pt corners.
import QtQuick
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: badge
    objectName: "unavailableBadge"

    readonly property var tint: EngineCardRules.unavailableBadgeTint()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    radius: 4
    antialiasing: true
    color: CardTints.resolve(tint.background)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            antialiasing: true
            color: CardTints.resolve(badge.tint.text)
        }
        Text {
            objectName: "unavailableBadgeText"
            anchors.verticalCenter: parent.verticalCenter
            text: "Unavailable"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: CardTints.resolve(badge.tint.text)
        }
    }
}
