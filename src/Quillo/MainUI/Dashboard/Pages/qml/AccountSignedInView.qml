// The Account tab while signed in: the initials avatar, the name over the
// e-mail address, and the "Sign Out" button, whose border brightens while the
// pointer is over it.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem

Item {
    id: view
    objectName: "accountSignedIn"

    property string displayName
    property string displayEmail
    property string avatarText
    signal signOut()

    readonly property bool isSignOutHovered: signOutArea.containsMouse
    readonly property bool isAnimating: borderFade.running
    readonly property color signOutRed: Qt.rgba(1, 107 / 255, 107 / 255, 1)

    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 24

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "accountAvatar"
                implicitWidth: 48
                implicitHeight: 48
                radius: 24
                color: Qt.rgba(88 / 255, 86 / 255, 214 / 255, 1)

                Text {
                    objectName: "accountInitials"
                    anchors.centerIn: parent
                    text: view.avatarText
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "accountName"
                    Layout.fillWidth: true
                    text: view.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: "white"
                }
                Text {
                    objectName: "accountEmail"
                    Layout.fillWidth: true
                    text: view.displayEmail
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: DT.white(0.5)
                }
            }
        }

        Rectangle {
            id: signOutButton
            objectName: "accountSignOut"
            implicitWidth: signOutLabel.implicitWidth + 32
            implicitHeight: signOutLabel.implicitHeight + 16
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: DT.withOpacity(view.signOutRed, view.isSignOutHovered ? 0.35 : 0.19)
            activeFocusOnTab: false
            Behavior on border.color {
                ColorAnimation {
                    id: borderFade
                    duration: DT.anim.hover.duration
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: DT.anim.hover.curve
                }
            }

            Text {
                id: signOutLabel
                anchors.centerIn: parent
                text: "Sign Out"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.signOutRed
            }
            MouseArea {
                id: signOutArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: view.signOut()
            }
        }
    }
}
