// One phase's content inside the island. It exists while its phase is shown
// and while it fades out afterwards: it fades in with the phase spring and
// out over 0.12 s ease-out (or with the spring too, for content that has no
// fade of its own). `phase` keeps the last phase it was shown for, so an
// outgoing card keeps its texts while it fades.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: slot

    required property bool present
    required property DynamicIslandState islandState
    // The content, built fresh each time the phase is entered.
    property alias sourceComponent: loader.sourceComponent
    readonly property alias item: loader.item
    // Leaves with the phase spring instead of the quick fade.
    property bool fadesOutWithSpring: false

    property islandPhase phase
    // The frame of `phase` in the HUD's size table.
    readonly property size tableSize: HUDLayout.contentSize(slot.phase, slot.islandState.hasLastResult)

    opacity: 0
    visible: opacity > 0
    // Fading in or out (the fades end exactly at 1 and 0).
    readonly property bool isAnimating: present ? opacity < 1 : opacity > 0

    // The phase is read from the state itself when the slot opens, so the
    // content is built with its payload already in place.
    function open() {
        slot.phase = slot.islandState.phase;
        loader.active = true;
    }
    onPresentChanged: {
        if (slot.present)
            slot.open();
    }
    onOpacityChanged: {
        if (!slot.present && slot.opacity <= 0)
            loader.active = false;
    }
    Component.onCompleted: {
        if (slot.present)
            slot.open();
    }
    Connections {
        target: slot.islandState
        function onPhaseChanged() {
            if (slot.present)
                slot.phase = slot.islandState.phase;
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
    }

    states: State {
        name: "shown"
        when: slot.present
        PropertyChanges {
            slot.opacity: 1
        }
    }

    transitions: [
        Transition {
            to: "shown"
            SpringAnimation {
                property: "opacity"
                spring: DesignTokens.animation.spring.spring
                damping: DesignTokens.animation.spring.damping
                mass: DesignTokens.animation.spring.mass
                epsilon: 0.002
            }
        },
        Transition {
            from: "shown"
            enabled: !slot.fadesOutWithSpring
            NumberAnimation {
                property: "opacity"
                duration: 120
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DesignTokens.easeOut
            }
        },
        Transition {
            from: "shown"
            enabled: slot.fadesOutWithSpring
            SpringAnimation {
                property: "opacity"
                spring: DesignTokens.animation.spring.spring
                damping: DesignTokens.animation.spring.damping
                mass: DesignTokens.animation.spring.mass
                epsilon: 0.002
            }
        }
    ]
}
