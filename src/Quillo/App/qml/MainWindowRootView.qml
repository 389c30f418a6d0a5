// The main window's content: the window's background and the dashboard view
// filling it, holding the window's dashboard view model and the view's state
// for as long as the window is open. On a desktop without a tray, where the
// tray menu's "Quit" cannot be reached, a strip along the bottom says so and
// offers "Quit Quillo".
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.View

Rectangle {
    id: root
    objectName: "mainWindowRoot"

    required property QtObject dashboard
    required property DashboardViewState viewState
    // The tray icon's presence (trayShown, quit()).
    required property var tray
    readonly property bool trayShown: root.tray ? root.tray.trayShown : true

    color: DT.colors.bg

    DashboardView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: noTrayBar.visible ? noTrayBar.top : parent.bottom
        viewState: root.viewState
    }

    Rectangle {
        id: noTrayBar
        objectName: "noTrayBar"
        visible: !root.trayShown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 36
        color: DT.white(0.04)

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: DT.white(0.08)
        }
        Text {
            objectName: "noTrayText"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: quitButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "This desktop shows no tray icon: closing the window keeps Quillo running."
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: DT.white(0.5)
        }
        Rectangle {
            id: quitButton
            objectName: "quitQuilloButton"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: quitLabel.implicitWidth + 24
            implicitHeight: 24
            width: implicitWidth
            height: implicitHeight
            radius: 6
            color: quitArea.containsMouse ? DT.white(0.16) : DT.white(0.1)

            Text {
                id: quitLabel
                anchors.centerIn: parent
                text: "Quit Quillo"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: "white"
            }
            MouseArea {
                id: quitArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.tray.quit()
            }
        }
    }
}
