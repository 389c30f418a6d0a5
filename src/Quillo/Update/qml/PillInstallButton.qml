// The pill's green install button: the title at 11 pt semibold in black on a
// 24-point high rounded plate.
import QtQml
import QtQuick
import Quillo.Update

Item {
    id: button

    property string title

    signal clicked()

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 24

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: PillTokens.green
        antialiasing: true
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: button.title
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: "black"
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
