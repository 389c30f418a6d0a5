// The "Active" badge: a green dot and the word in green (11 pt medium) on a
// faint green plate with 6 pt corners.
import QtQuick
import Quillo.DesignSystem

Rectangle {
    objectName: "activeBadge"
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 4
    radius: 6
    antialiasing: true
    color: DT.withOpacity(DT.colors.green, 0.12)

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
            color: DT.colors.green
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Active"
            font.pixelSize: 11
            font.weight: Font.Medium
            color: DT.colors.green
        }
    }
}
