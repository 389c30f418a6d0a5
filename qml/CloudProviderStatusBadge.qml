// The cloud status of a provider row as a small tinted capsule; the tone is
// "neutral", "warning", "danger" or "success".
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: badge

    property string label
    property string tone: "neutral"

    readonly property color tint: tone === "warning" ? DT.colors.amber
                                : tone === "danger" ? DT.colors.red
                                : tone === "success" ? DT.colors.green
                                : "white"

    implicitWidth: text.implicitWidth + 16
    implicitHeight: text.implicitHeight + 6
    radius: 4
    antialiasing: true
    color: tone === "neutral" ? DT.white(0.08) : DT.withOpacity(tint, tone === "warning" ? 0.12 : 0.14)

    Text {
        id: text
        objectName: "badgeLabel"
        anchors.centerIn: parent
        text: badge.label
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.Medium
        color: badge.tone === "neutral" ? DT.white(0.58) : badge.tint
    }
}
