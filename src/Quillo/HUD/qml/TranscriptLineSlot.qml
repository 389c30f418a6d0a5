// One of the two line views of the rolling transcript. The front slot follows
// the current line; when the line rolls, the old front slides up and fades
// while the new one slides in from 16 points below (spring, response 0.26 s).
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: slot

    required property bool isFront
    required property string currentLine
    required property int currentConfirmedCount
    property bool isShimmering: false

    // What the slot shows: the current line while in front, kept afterwards.
    property string line
    property int confirmedCount: 0
    property real offset: 0
    // A roll is under way.
    readonly property bool isAnimating: enterOffset.running || enterOpacity.running || leaveOffset.running
                                        || leaveOpacity.running

    height: 16
    y: offset

    function enter() {
        leaveOffset.stop();
        leaveOpacity.stop();
        slot.offset = 16;
        slot.opacity = 0;
        enterOffset.restart();
        enterOpacity.restart();
    }

    function leave() {
        enterOffset.stop();
        enterOpacity.stop();
        leaveOffset.restart();
        leaveOpacity.restart();
    }

    Binding {
        target: slot
        property: "line"
        value: slot.currentLine
        when: slot.isFront
        restoreMode: Binding.RestoreNone
    }

    Binding {
        target: slot
        property: "confirmedCount"
        value: slot.currentConfirmedCount
        when: slot.isFront
        restoreMode: Binding.RestoreNone
    }

    SpringToken {
        id: rollSpring
        response: 0.26
        dampingFraction: 1.0
    }

    SpringAnimation {
        id: enterOffset
        target: slot
        property: "offset"
        to: 0
        spring: rollSpring.spring
        damping: rollSpring.damping
        mass: rollSpring.mass
        epsilon: 0.01
    }

    SpringAnimation {
        id: enterOpacity
        target: slot
        property: "opacity"
        to: 1
        spring: rollSpring.spring
        damping: rollSpring.damping
        mass: rollSpring.mass
        epsilon: 0.002
    }

    SpringAnimation {
        id: leaveOffset
        target: slot
        property: "offset"
        to: -16
        spring: rollSpring.spring
        damping: rollSpring.damping
        mass: rollSpring.mass
        epsilon: 0.01
    }

    SpringAnimation {
        id: leaveOpacity
        target: slot
        property: "opacity"
        to: 0
        spring: rollSpring.spring
        damping: rollSpring.damping
        mass: rollSpring.mass
        epsilon: 0.002
    }

    TranscriptLineView {
        id: lineView
        objectName: "transcriptLine"
        anchors.verticalCenter: parent.verticalCenter
        line: slot.line
        confirmedCount: slot.confirmedCount
    }

    TextShimmer {
        anchors.fill: lineView
        isActive: slot.isShimmering && slot.isFront
        duration: 1200
        sourceItem: lineView
    }
}
