// The key cap of the hint cards: the key's name on a faint, outlined plate.
import QtQml
import QtQuick

Rectangle {
    id: cap
    objectName: "keyCap"

    property string label

    implicitWidth: keyName.implicitWidth + 12
    implicitHeight: keyName.implicitHeight + 4
    radius: 4
    antialiasing: true
    color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 0.5
    border.color: Qt.rgba(1, 1, 1, 0.15)

    Text {
        id: keyName
        objectName: "keyCapLabel"
        anchors.centerIn: parent
        text: cap.label
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        color: Qt.rgba(1, 1, 1, 0.56)
    }
}
