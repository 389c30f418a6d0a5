// A read-only value of a settings row on a rounded background: 12 pt medium
// at 0.5 over white at 0.08, padded 6 pt above and below and 12 pt at the
// sides, unless the caller sets its own look (the model badge is smaller and
// monospaced).
import QtQuick

Rectangle {
    id: badge
    objectName: "settingsValueBadge"

    property alias text: label.text
    property real verticalPadding: 6
    property real horizontalPadding: 12
    property alias font: label.font
    property real textOpacity: 0.5
    property real backgroundOpacity: 0.08

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    width: implicitWidth
    height: implicitHeight
    radius: 6
    color: Qt.rgba(1, 1, 1, backgroundOpacity)

    Text {
        id: label
        objectName: "settingsValueBadgeText"
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, badge.textOpacity)
    }
}
