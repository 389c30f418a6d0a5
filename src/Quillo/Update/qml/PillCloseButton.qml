// The pill's close button: a bold cross on a faint 22-point circle.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.Update

Item {
    id: button

    signal clicked()

    implicitWidth: 22
    implicitHeight: 22

    Accessible.role: Accessible.Button
    Accessible.name: "Dismiss"
    Accessible.onPressAction: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: PillTokens.closeBg
        antialiasing: true
    }

    SymbolIcon {
        anchors.centerIn: parent
        name: "xmark"
        pointSize: 10
        bold: true
        color: PillTokens.textTertiary
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
