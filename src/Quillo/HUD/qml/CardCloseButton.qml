// The small round close control of the cards: a bold cross on a faint 22-point
// circle. Its accessibility label is "Dismiss".
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: button

    property string accessibleHint

    signal clicked()

    implicitWidth: 22
    implicitHeight: 22

    Accessible.role: Accessible.Button
    Accessible.name: "Dismiss"
    Accessible.description: accessibleHint
    Accessible.onPressAction: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: DesignTokens.colors.overlayLight
        antialiasing: true
    }

    SymbolIcon {
        anchors.centerIn: parent
        name: "xmark"
        pointSize: 10
        bold: true
        color: DesignTokens.colors.tertiaryText
    }

    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
