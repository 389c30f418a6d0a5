// The hint while composing: "Done? Press again to finish" and the hotkey's
// key cap. Never wraps; the window takes the card's own size.
import QtQml
import QtQuick

TooltipCardFrame {
    id: card
    objectName: "composeHoverTooltipCard"

    property string shortcutLabel: "Fn"

    contentWidth: message.implicitWidth + 6 + cap.implicitWidth
    contentHeight: Math.max(message.implicitHeight, cap.implicitHeight)

    Text {
        id: message
        objectName: "tooltipLeadText"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Done? Press again to finish")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.69)
    }

    TooltipKeyCap {
        id: cap
        x: message.x + message.implicitWidth + 6
        width: implicitWidth
        height: implicitHeight
        anchors.verticalCenter: parent.verticalCenter
        label: card.shortcutLabel
    }
}
