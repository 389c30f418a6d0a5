// The Account tab while nobody is signed in: a circle, the invitation and the
// "Sign in" button, which turns into a turning circular-arrows symbol, half
// transparent and disabled, while a sign-in or a session restore runs. While
// a browser sign-in is pending a quiet "Cancel sign-in" under it closes it.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: view
    objectName: "accountSignedOut"

    property bool isLoading: false
    property bool canCancel: false
    signal signIn(string provider)
    signal cancel()

    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 16

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: DT.white(0.04)
            border.width: 1
            border.color: DT.white(0.08)
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Sign in to Quillo"
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: "Sign in to sync your settings"
            textFormat: Text.PlainText
            lineHeightMode: Text.FixedHeight
            lineHeight: font.pixelSize + 4
            font.pixelSize: 13
            color: DT.white(0.31)
        }
        Rectangle {
            objectName: "accountSignIn"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 200
            implicitHeight: 36
            radius: 8
            color: DT.white(view.isLoading ? 0.5 : 1)
            activeFocusOnTab: false
            readonly property bool enabledForClicks: !view.isLoading

            Text {
                objectName: "accountSignInLabel"
                anchors.centerIn: parent
                visible: !view.isLoading
                text: "Sign in"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: DT.colors.bg
            }
            SymbolIcon {
                id: spinner
                objectName: "accountSpinner"
                anchors.centerIn: parent
                visible: view.isLoading
                name: "arrow.triangle.2.circlepath"
                pointSize: 16
                bold: true
                color: DT.withOpacity(DT.colors.bg, 0.85)
                RotationAnimation on rotation {
                    running: view.isLoading && view.visible
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: !view.isLoading
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (!view.isLoading)
                        view.signIn("google");
                }
            }
        }
        GhostTextButton {
            objectName: "accountCancelSignIn"
            Layout.alignment: Qt.AlignHCenter
            visible: view.canCancel
            text: "Cancel sign-in"
            onClicked: view.cancel()
        }
    }
}
