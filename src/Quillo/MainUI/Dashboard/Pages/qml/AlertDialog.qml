// The main window's own confirmation: a dark card with a tinted icon badge,
// a title, a message and the "Cancel" and confirm buttons, over a dimmed
// backdrop that fills the area it is laid over. A click on the backdrop or on
// "Cancel" emits cancel(), one on the confirm button confirm(); the dialog
// never hides itself and takes no keyboard input. The owner shows it while
// its own flag is set and fades it in and out.
import QtQuick
import Quillo.DesignSystem

Item {
    id: dialog
    objectName: "alertDialog"

    // A symbol name of Symbols.js.
    required property string icon
    required property color accentColor
    required property string title
    required property string message
    required property string confirmLabel

    signal cancel()
    signal confirm()

    readonly property bool cancelHovered: cancelArea.containsMouse
    readonly property bool confirmHovered: confirmArea.containsMouse
    readonly property bool isAnimating: cancelFade.running || confirmFade.running

    Rectangle {
        objectName: "alertDialogBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)

        MouseArea {
            anchors.fill: parent
            onClicked: dialog.cancel()
        }
    }

    Rectangle {
        id: card
        objectName: "alertDialogCard"
        anchors.centerIn: parent
        width: 280
        height: content.implicitHeight + 32
        radius: 12
        color: Qt.rgba(0.165, 0.165, 0.18, 1)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.125)

        // The card itself is not part of the backdrop: a click on it does nothing.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: content
            x: 16
            y: 16
            width: card.width - 32
            spacing: 16

            Rectangle {
                objectName: "alertDialogBadge"
                width: 40
                height: 40
                radius: 10
                color: DT.withOpacity(dialog.accentColor, 0.125)

                SymbolIcon {
                    anchors.centerIn: parent
                    name: dialog.icon
                    pointSize: 20
                    color: dialog.accentColor
                }
            }

            Column {
                width: parent.width
                spacing: 6

                Text {
                    objectName: "alertDialogTitle"
                    width: parent.width
                    text: dialog.title
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: "white"
                }
                Text {
                    objectName: "alertDialogMessage"
                    width: parent.width
                    text: dialog.message
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 13
                    color: Qt.rgba(1, 1, 1, 0.44)
                    // 5.2 pt between lines beyond the font's own height.
                    lineHeightMode: Text.FixedHeight
                    lineHeight: messageMetrics.height + 5.2

                    FontMetrics {
                        id: messageMetrics
                        font.pixelSize: 13
                    }
                }
            }

            Row {
                width: parent.width
                spacing: 8

                Rectangle {
                    id: cancelButton
                    objectName: "alertDialogCancel"
                    width: (parent.width - parent.spacing) / 2
                    height: 36
                    radius: 8
                    color: DT.white(dialog.cancelHovered ? 0.1 : 0.063)
                    Behavior on color {
                        ColorAnimation {
                            id: cancelFade
                            duration: DT.anim.hover.duration
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: DT.anim.hover.curve
                        }
                    }

                    Text {
                        anchors.centerIn: parent
                        text: "Cancel"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: "white"
                    }
                    MouseArea {
                        id: cancelArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.cancel()
                    }
                }

                Rectangle {
                    id: confirmButton
                    objectName: "alertDialogConfirm"
                    width: (parent.width - parent.spacing) / 2
                    height: 36
                    radius: 8
                    color: DT.withOpacity(dialog.accentColor, dialog.confirmHovered ? 0.85 : 1)
                    Behavior on color {
                        ColorAnimation {
                            id: confirmFade
                            duration: DT.anim.hover.duration
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: DT.anim.hover.curve
                        }
                    }

                    Text {
                        objectName: "alertDialogConfirmLabel"
                        anchors.centerIn: parent
                        text: dialog.confirmLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "black"
                    }
                    MouseArea {
                        id: confirmArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.confirm()
                    }
                }
            }
        }
    }
}
