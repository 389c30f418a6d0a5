// The hint over the resting pill: "Hold", the hotkey's key cap, "to talk, tap
// to compose". Never wraps; the window takes the card's own size.
import QtQml
import QtQuick

TooltipCardFrame {
    id: card
    objectName: "miniHoverTooltipCard"

    property string leaderLabel: "Fn"

    contentWidth: hold.implicitWidth + 6 + cap.implicitWidth + 6 + rest.implicitWidth
    contentHeight: Math.max(hold.implicitHeight, cap.implicitHeight, rest.implicitHeight)

    Text {
        id: hold
        objectName: "tooltipLeadText"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Hold")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.69)
    }

    TooltipKeyCap {
        id: cap
        x: hold.x + hold.implicitWidth + 6
        width: implicitWidth
        height: implicitHeight
        anchors.verticalCenter: parent.verticalCenter
        label: card.leaderLabel
    }

    Text {
        id: rest
        objectName: "tooltipTrailText"
        x: cap.x + cap.implicitWidth + 6
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("to talk, tap to compose")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.69)
    }
}
