// The result card: a header with the close control, the result text in a
// scrolling area at most 70 points high, and the Copy and Ask AI buttons.
import QtQml
import QtQuick
import QtQuick.Templates as T
import Quillo.DesignSystem

Item {
    id: card

    property string text

    signal dismiss()
    signal copy()
    signal askAI()

    implicitWidth: 340
    implicitHeight: 180

    Column {
        id: stack
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Item {
            id: header
            width: parent.width
            height: 22
            Accessible.role: Accessible.StaticText
            Accessible.name: "Quillo transcription result"

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5

                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "waveform"
                    pointSize: 12
                    color: DesignTokens.colors.secondaryText
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Quillo"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: DesignTokens.colors.secondaryText
                }
            }

            CardCloseButton {
                objectName: "resultDismissButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                accessibleHint: "Closes this result"
                onClicked: card.dismiss()
            }
        }

        Flickable {
            id: scroller
            objectName: "resultTextArea"
            width: parent.width
            // At most 70, and no more than the card leaves between header and buttons.
            height: Math.max(0, Math.min(resultText.implicitHeight, 70,
                                         card.height - 32 - header.height - buttons.height - 2 * stack.spacing))
            contentWidth: width
            contentHeight: resultText.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.name: "Transcription"

            Text {
                id: resultText
                width: scroller.width - 8
                text: card.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.Medium
                color: DesignTokens.colors.primaryText
            }

            T.ScrollBar.vertical: T.ScrollBar {
                id: scrollBar
                policy: T.ScrollBar.AlwaysOn
                visible: scroller.contentHeight > scroller.height
                implicitWidth: 4
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.35)
                }
            }
        }

        Row {
            id: buttons
            width: parent.width
            spacing: 8

            ActionButton {
                objectName: "copyButton"
                width: (buttons.width - buttons.spacing) / 2
                title: "Copy"
                icon: "doc.on.doc"
                onAction: card.copy()
            }

            ActionButton {
                objectName: "askAIButton"
                width: (buttons.width - buttons.spacing) / 2
                title: "Ask AI"
                icon: "sparkles"
                onAction: card.askAI()
            }
        }
    }
}
