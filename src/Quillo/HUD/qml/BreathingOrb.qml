// A small gradient disc with a thin halo that breathes while active: it grows
// and glows for 1.1 s, shrinks and dims for 1.1 s, and so on. Inactive, it
// rests at its small, dim values.
import QtQml
import QtQuick
import Qt5Compat.GraphicalEffects
import Quillo.DesignSystem

Item {
    id: orb

    property bool isActive: false
    // 0 at the resting end of the breath, 1 at its full end.
    property real pulse: 0

    readonly property real orbScale: 0.98 + 0.04 * pulse
    readonly property real glowOpacity: 0.18 + 0.17 * pulse
    readonly property real glowRadius: 6 + 4 * pulse
    readonly property real haloSize: 18 + 4 * pulse
    readonly property real haloOpacity: 0.10 + 0.12 * pulse

    implicitWidth: 22
    implicitHeight: 22

    function restart() {
        breath.stop();
        orb.pulse = 0;
        if (orb.isActive)
            breath.start();
    }
    onIsActiveChanged: restart()
    Component.onCompleted: restart()

    SequentialAnimation {
        id: breath
        loops: Animation.Infinite
        NumberAnimation {
            target: orb
            property: "pulse"
            from: 0
            to: 1
            duration: DesignTokens.animation.breathe.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.breathe.curve
        }
        NumberAnimation {
            target: orb
            property: "pulse"
            from: 1
            to: 0
            duration: DesignTokens.animation.breathe.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.breathe.curve
        }
    }

    Item {
        id: stack
        anchors.centerIn: parent
        width: 22
        height: 22
        scale: orb.orbScale

        Rectangle {
            id: coreShape
            anchors.centerIn: parent
            width: 14
            height: 14
            radius: 7
            visible: false
        }

        LinearGradient {
            id: core
            anchors.centerIn: parent
            width: 14
            height: 14
            source: coreShape
            start: Qt.point(0, 0)
            end: Qt.point(14, 14)
            visible: false
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.95, 0.35, 0.95, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.25, 0.75, 0.98, 1) }
            }
        }

        // The core with its glow: a white shadow without offset.
        DropShadow {
            objectName: "orbCore"
            anchors.fill: core
            source: core
            transparentBorder: true
            horizontalOffset: 0
            verticalOffset: 0
            radius: orb.glowRadius
            samples: 21
            color: Qt.rgba(1, 1, 1, orb.glowOpacity)
        }

        Rectangle {
            id: halo
            objectName: "orbHalo"
            anchors.centerIn: parent
            width: orb.haloSize
            height: orb.haloSize
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, orb.haloOpacity)
            antialiasing: true
        }
    }
}
