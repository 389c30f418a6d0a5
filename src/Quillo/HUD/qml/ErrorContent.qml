// The error card: a warning symbol, a one-line title, an optional message of
// up to two lines and the close control.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: card

    property string title
    // Absent (null) shows the title alone.
    property var message: null

    signal dismiss()

    implicitWidth: 340
    implicitHeight: 120

    Row {
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        SymbolIcon {
            id: icon
            name: "exclamationmark.triangle.fill"
            pointSize: 18
            color: DesignTokens.colors.error
        }

        Column {
            width: parent.width - icon.width - close.width - 2 * parent.spacing
            spacing: 4

            Text {
                objectName: "errorTitle"
                width: parent.width
                text: card.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.Medium
                color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.9)
            }

            Text {
                objectName: "errorMessage"
                width: parent.width
                visible: card.message !== null && card.message !== undefined
                text: visible ? card.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 13
                color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.6)
            }
        }

        CardCloseButton {
            id: close
            objectName: "errorDismissButton"
            accessibleHint: "Closes this message"
            onClicked: card.dismiss()
        }
    }
}
