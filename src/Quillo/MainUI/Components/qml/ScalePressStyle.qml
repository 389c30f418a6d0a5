// A button whose content shrinks about its centre to `amount` while it is
// pressed and springs back (the press motion) on release or when the press is
// cancelled. No chrome of its own; shows the pointing-hand cursor.
import QtQuick
import Quillo.DesignSystem

Item {
    id: button
    objectName: "scalePressButton"

    property real amount: 0.96
    readonly property bool pressed: area.pressed
    readonly property bool isHovered: area.containsMouse
    readonly property bool isAnimating: scaleSpring.running
    default property alias content: label.data
    signal clicked()

    implicitWidth: label.childrenRect.width
    implicitHeight: label.childrenRect.height

    Item {
        id: label
        objectName: "scalePressLabel"
        anchors.fill: parent
        transformOrigin: Item.Center
        scale: button.pressed ? button.amount : 1
        Behavior on scale {
            SpringAnimation {
                id: scaleSpring
                spring: DT.anim.press.spring
                damping: DT.anim.press.damping
                mass: DT.anim.press.mass
                epsilon: 0.0005
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
