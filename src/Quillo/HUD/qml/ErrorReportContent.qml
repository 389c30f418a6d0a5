// The error-report card: a bolt for a crash or a warning symbol otherwise, a
// one-line title, up to three lines of detail and the close control.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: card

    property string title
    property string detail
    property bool isCrash: false

    signal dismiss()

    implicitWidth: 340
    implicitHeight: 100

    Row {
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        SymbolIcon {
            id: icon
            objectName: "errorReportSymbol"
            name: card.isCrash ? "bolt.fill" : "exclamationmark.triangle.fill"
            pointSize: 18
            color: card.isCrash ? DesignTokens.colors.critical : DesignTokens.colors.error
        }

        Column {
            width: parent.width - icon.width - close.width - 2 * parent.spacing
            spacing: 4

            Text {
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
                width: parent.width
                text: card.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 13
                color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.6)
            }
        }

        CardCloseButton {
            id: close
            objectName: "errorReportDismissButton"
            onClicked: card.dismiss()
        }
    }
}
