// The pill's black capsule, 36 points high: a thin border that fades from
// white at 0.3 at the top to 0.1 at the bottom, and a soft shadow 8 points
// below it.
import QtQml
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: capsule

    implicitHeight: 36

    RectangularGlow {
        anchors.fill: plate
        anchors.topMargin: 8
        anchors.bottomMargin: -8
        glowRadius: 8
        spread: 0.1
        cornerRadius: plate.radius + glowRadius
        color: Qt.rgba(0, 0, 0, 0.4)
    }

    Rectangle {
        id: plate
        objectName: "pillBackground"
        anchors.fill: parent
        radius: height / 2
        color: "black"
        antialiasing: true
    }

    // The border: a gradient plate with the capsule cut out 0.5 inside it.
    Rectangle {
        id: borderGradient
        anchors.fill: parent
        radius: height / 2
        visible: false
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.3) }
            GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.1) }
        }
    }

    Rectangle {
        id: borderMask
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 0.5
        border.color: "white"
        antialiasing: true
        visible: false
    }

    OpacityMask {
        objectName: "pillBorder"
        anchors.fill: parent
        source: borderGradient
        maskSource: borderMask
    }
}
