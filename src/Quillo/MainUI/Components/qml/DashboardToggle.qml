// The main window's capsule switch. It shows and writes one flag of the
// caller's (`target`'s property `targetProperty`) and holds none of its own:
// a click while enabled writes the negated flag; a disabled toggle is dimmed
// to 0.75 and ignores clicks. Every change of the flag, wherever it comes
// from, slides the knob and cross-fades the colours with the press spring.
import QtQuick
import Quillo.DesignSystem

Item {
    id: toggle
    objectName: "dashboardToggle"

    property QtObject target
    property string targetProperty
    readonly property bool isOn: target !== null && targetProperty !== "" && Boolean(target[targetProperty])
    property bool isEnabled: true
    property real trackWidth: 36
    property real trackHeight: 20
    property real thumbSize: 14
    property real thumbPadding: 3

    // 0 off, 1 on; springs between them.
    property real onAmount: isOn ? 1 : 0
    Behavior on onAmount {
        SpringAnimation {
            id: knobSpring
            spring: DT.anim.press.spring
            damping: DT.anim.press.damping
            mass: DT.anim.press.mass
            epsilon: 0.0005
        }
    }
    readonly property bool isAnimating: knobSpring.running

    function mix(from: color, to: color, amount: real): color {
        return Qt.rgba(from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount,
                       from.b + (to.b - from.b) * amount, from.a + (to.a - from.a) * amount);
    }
    readonly property color onTrack: isEnabled ? DT.colors.green : DT.withOpacity(DT.colors.green, 0.4)
    readonly property color offTrack: Qt.rgba(1, 1, 1, 0.2)
    readonly property color onKnob: Qt.rgba(1, 1, 1, isEnabled ? 1.0 : 0.7)
    readonly property color offKnob: Qt.rgba(1, 1, 1, 0.5)

    implicitWidth: trackWidth
    implicitHeight: trackHeight
    width: trackWidth
    height: trackHeight
    opacity: isEnabled ? 1.0 : 0.75

    Rectangle {
        objectName: "toggleTrack"
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        color: toggle.mix(toggle.offTrack, toggle.onTrack, Math.max(0, Math.min(1, toggle.onAmount)))
    }

    Item {
        id: knob
        objectName: "toggleKnob"
        width: toggle.thumbSize
        height: toggle.thumbSize
        anchors.verticalCenter: parent.verticalCenter
        x: toggle.thumbPadding + toggle.onAmount * (toggle.trackWidth - toggle.thumbSize - 2 * toggle.thumbPadding)

        // Black at 0.2, 1 pt down, softened over 2 pt.
        Rectangle {
            x: -1
            y: 0
            width: parent.width + 2
            height: parent.height + 2
            radius: width / 2
            antialiasing: true
            color: Qt.rgba(0, 0, 0, 0.1)
        }
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height
            radius: width / 2
            antialiasing: true
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Rectangle {
            objectName: "toggleKnobFace"
            anchors.fill: parent
            radius: width / 2
            antialiasing: true
            color: toggle.mix(toggle.offKnob, toggle.onKnob, Math.max(0, Math.min(1, toggle.onAmount)))
        }
    }

    MouseArea {
        objectName: "toggleArea"
        anchors.fill: parent
        enabled: toggle.isEnabled
        hoverEnabled: toggle.isEnabled
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (toggle.target !== null && toggle.targetProperty !== "")
                toggle.target[toggle.targetProperty] = !toggle.isOn;
        }
    }
}
