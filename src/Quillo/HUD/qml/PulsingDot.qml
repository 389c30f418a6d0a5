// The 8-point recording dot: while active it swells to 1.1 and its glow grows
// over 1.1 s, then shrinks back, for as long as it is shown.
import QtQml
import QtQuick
import Qt5Compat.GraphicalEffects
import Quillo.DesignSystem

Item {
    id: dot

    property bool isActive: false
    property color color: DesignTokens.platform.red
    // 0 at rest, 1 at the full end of the pulse.
    property real pulse: 0

    implicitWidth: 8
    implicitHeight: 8

    function restart() {
        breath.stop();
        dot.pulse = 0;
        if (dot.isActive)
            breath.start();
    }
    onIsActiveChanged: restart()
    Component.onCompleted: restart()

    SequentialAnimation {
        id: breath
        loops: Animation.Infinite
        NumberAnimation {
            target: dot
            property: "pulse"
            from: 0
            to: 1
            duration: DesignTokens.animation.breathe.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.breathe.curve
        }
        NumberAnimation {
            target: dot
            property: "pulse"
            from: 1
            to: 0
            duration: DesignTokens.animation.breathe.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.breathe.curve
        }
    }

    Rectangle {
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: dot.color
        visible: false
    }

    DropShadow {
        objectName: "pulsingDot"
        anchors.fill: disc
        source: disc
        transparentBorder: true
        horizontalOffset: 0
        verticalOffset: 0
        radius: 3 + 3 * dot.pulse
        samples: 17
        color: DesignTokens.withOpacity(dot.color, 0.4 + 0.4 * dot.pulse)
        scale: 1 + 0.1 * dot.pulse
    }
}
