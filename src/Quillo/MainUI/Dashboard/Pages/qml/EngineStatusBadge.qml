// The engine card's status badge: a short text at 10 pt on a plate with 4 pt
// corners, both tinted by the tone ("neutral", "warning", "danger", "success").
import QtQuick
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: badge
    objectName: "engineStatusBadge"

    property string text: ""
    property string tone: "neutral"
    readonly property var tint: EngineCardRules.statusBadgeTint(tone)

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: 4
    antialiasing: true
    color: CardTints.resolve(tint.background)

    Text {
        id: label
        objectName: "engineStatusBadgeText"
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.Medium
        color: CardTints.resolve(badge.tint.text)
    }
}
