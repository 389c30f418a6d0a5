// One permission of a permissions prompt: a check mark when granted (dimmer
// text), an empty circle when still missing.
import QtQml
import QtQuick
import Quillo.DesignSystem

Row {
    id: item

    property string title
    property bool isGranted: false

    spacing: 4

    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: item.isGranted ? "checkmark.circle.fill" : "circle"
        pointSize: 12
        color: item.isGranted ? DesignTokens.colors.success
                              : DesignTokens.withOpacity(DesignTokens.colors.secondaryText, 0.5)
    }

    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: item.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: item.isGranted ? DesignTokens.colors.secondaryText
                              : DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.92)
    }
}
