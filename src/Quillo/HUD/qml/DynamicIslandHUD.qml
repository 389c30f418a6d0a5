// The HUD island: one rounded shape at the bottom centre of the panel that
// morphs between the thin resting bar, the 44-point pills and the 340-point
// cards, with one content view per phase fading in and out inside it. It reads
// the state and never writes it; buttons inside the cards and the toolbar call
// the state's actions, read at the moment of the press.
//
// Motion: a change of phase (by case, not payload) morphs frame, corner
// radius, fill, outline, opacity and scale with the phase spring; a change of
// the resting bar's hover morphs them with the hover spring. Both are additive:
// each spring carries the distance from where the island was to where it now
// has to be and lets it decay to zero, so other changes (the live-transcript
// width, a toolbar gaining its copy button) apply at once, also mid-morph.
// Sizes come from the state's `islandSize` (the HUD's size table); the
// live-transcript pill's width follows its row on the state's side.
import QtQml
import QtQuick
import Qt5Compat.GraphicalEffects
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: island

    required property DynamicIslandState islandState

    readonly property string phaseKey: islandState.phase.name
    readonly property bool isAnimating: phaseSpring.running || hoverSpring.running
    readonly property alias shape: shape

    // The recording indicator of the listening and live-transcript pills.
    readonly property color recordingDotColor: {
        const s = island.islandState;
        switch (island.phaseKey) {
        case "transcribing":
            return s.isTranscribingComposeContext || s.isComposeSessionActive ? s.toolbarModeColor : DesignTokens.platform.red;
        case "listening":
            return s.isComposeSessionActive ? s.toolbarModeColor : DesignTokens.platform.red;
        case "composing":
            return s.toolbarModeColor;
        }
        return DesignTokens.platform.red;
    }

    // --- geometry per phase --------------------------------------------------

    function cornerRadius(key: string, height: real): real {
        switch (key) {
        case "hidden":
        case "mini":
        case "toolbar":
            return height / 2;
        case "result":
        case "prompt":
        case "error":
        case "errorReport":
            return 24;
        }
        return 22;
    }

    // [width, height, radius, fill r, g, b, a, outline opacity, opacity, scale]
    function targetGeometry() {
        const key = island.phaseKey;
        const size = island.islandState.islandSize;
        const mode = island.islandState.toolbarModeColor;
        const mini = key === "mini";
        const fillOpacity = island.islandState.isMiniHovered ? 0.5 : 0.3;
        return [size.width, size.height, island.cornerRadius(key, size.height),
                mini ? mode.r : 0, mini ? mode.g : 0, mini ? mode.b : 0, mini ? mode.a * fillOpacity : 1,
                mini ? 0.12 : 0, key === "hidden" ? 0 : 1, key === "hidden" ? 0.8 : 1];
    }

    property var target: [55, 10, 5, 0, 0, 0, 1, 0, 0, 0.8]
    property var phaseOffset: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    property var hoverOffset: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    property real phaseProgress: 1
    property real hoverProgress: 1
    property string shownKey: "hidden"

    function shownValue(i: int): real {
        return island.target[i] + island.phaseOffset[i] * (1 - island.phaseProgress)
                + island.hoverOffset[i] * (1 - island.hoverProgress);
    }

    function shownGeometry() {
        const values = [];
        for (let i = 0; i < island.target.length; ++i)
            values.push(island.shownValue(i));
        return values;
    }

    // Moves the island to the state's geometry: with `spring` ("phase" or
    // "hover") the way there is animated, otherwise it is taken at once.
    function retarget(spring: string) {
        const next = island.targetGeometry();
        if (spring !== "") {
            const shown = island.shownGeometry();
            const offset = [];
            for (let i = 0; i < next.length; ++i) {
                const rest = spring === "phase"
                        ? island.hoverOffset[i] * (1 - island.hoverProgress)
                        : island.phaseOffset[i] * (1 - island.phaseProgress);
                offset.push(shown[i] - rest - next[i]);
            }
            if (spring === "phase") {
                island.phaseOffset = offset;
                island.phaseProgress = 0;
                phaseSpring.restart();
            } else {
                island.hoverOffset = offset;
                island.hoverProgress = 0;
                hoverSpring.restart();
            }
        }
        island.target = next;
    }

    function phaseDidChange() {
        const key = island.phaseKey;
        if (key === island.shownKey) {
            island.retarget(""); // a new payload: a prompt's height follows at once
            return;
        }
        island.shownKey = key;
        island.retarget("phase");
    }

    Component.onCompleted: {
        island.shownKey = island.phaseKey;
        island.target = island.targetGeometry();
    }

    Connections {
        target: island.islandState
        function onPhaseChanged() { island.phaseDidChange(); }
        function onIsMiniHoveredChanged() { island.retarget(island.phaseKey === "mini" ? "hover" : ""); }
        // Also the live-transcript width and the toolbar's copy button.
        function onIslandSizeChanged() { island.retarget(""); }
        function onToolbarModeColorChanged() { island.retarget(""); }
    }

    SpringAnimation {
        id: phaseSpring
        target: island
        property: "phaseProgress"
        to: 1
        spring: DesignTokens.animation.spring.spring
        damping: DesignTokens.animation.spring.damping
        mass: DesignTokens.animation.spring.mass
        epsilon: 0.0005
    }

    // The resting bar's hover: response 0.25 s, critically damped.
    SpringToken {
        id: hoverSpringToken
        response: 0.25
        dampingFraction: 1.0
    }

    SpringAnimation {
        id: hoverSpring
        target: island
        property: "hoverProgress"
        to: 1
        spring: hoverSpringToken.spring
        damping: hoverSpringToken.damping
        mass: hoverSpringToken.mass
        epsilon: 0.0005
    }

    // --- drawing ---------------------------------------------------------------

    Item {
        id: frame
        objectName: "islandFrame"
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: island.shownValue(0)
        height: island.shownValue(1)
        opacity: island.shownValue(8)
        transform: Scale {
            origin.x: frame.width / 2
            origin.y: frame.height
            xScale: island.shownValue(9)
            yScale: island.shownValue(9)
        }

        Rectangle {
            id: shape
            objectName: "islandShape"
            anchors.fill: parent
            radius: island.shownValue(2)
            color: Qt.rgba(island.shownValue(3), island.shownValue(4), island.shownValue(5), island.shownValue(6))
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, island.shownValue(7))
            antialiasing: true
        }

        Rectangle {
            id: clipShape
            anchors.fill: parent
            radius: shape.radius
            visible: false
        }

        // The contents, as one group clipped to the island's rounded shape.
        // Each content is built from a component declared here, which reads the
        // island's ids; this version of qmllint does not resolve ids from inside
        // an inline component, so that one check is off for the block.
        // qmllint disable unqualified
        Item {
            id: contentLayer
            anchors.fill: parent
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: clipShape
            }

            IslandContent {
                id: bootSlot
                objectName: "bootContent"
                present: island.phaseKey === "boot"
                islandState: island.islandState
                z: 2
                width: bootSlot.tableSize.width
                height: bootSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    BootContent {
                        message: bootSlot.phase.message
                        isActive: true
                    }
                }
            }

            IslandContent {
                id: helloSlot
                objectName: "helloContent"
                present: island.phaseKey === "hello"
                islandState: island.islandState
                z: 2
                width: helloSlot.tableSize.width
                height: helloSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    HelloContent {
                        text: helloSlot.phase.text
                    }
                }
            }

            IslandContent {
                id: listeningSlot
                objectName: "listeningContent"
                present: island.phaseKey === "listening" || island.phaseKey === "composing"
                islandState: island.islandState
                z: 2
                width: listeningSlot.tableSize.width
                height: listeningSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    ListeningContent {
                        isActive: true
                        audioSpectrum: island.islandState.audioSpectrum
                        indicatorColor: island.recordingDotColor
                    }
                }
            }

            IslandContent {
                id: transcribingSlot
                objectName: "transcribingContent"
                present: island.phaseKey === "transcribing"
                islandState: island.islandState
                z: 2
                width: island.islandState.transcriptPillWidth
                height: transcribingSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                clip: true
                sourceComponent: Component {
                    Item {
                        TranscribingContent {
                            id: transcript
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            isActive: true
                            confirmed: transcribingSlot.phase.confirmed
                            provisional: transcribingSlot.phase.provisional ?? ""
                            isPendingRewrite: island.islandState.isTranscribingPendingRewrite
                            indicatorColor: island.recordingDotColor
                            horizontalPadding: 14
                            dotWidth: 8
                            gapWidth: 8
                            maxContentWidth: 340
                        }
                        // The row's width, for the state's width follower;
                        // never from a transcript that is fading out.
                        Binding {
                            target: island.islandState
                            property: "transcriptContentWidth"
                            value: transcript.rowWidth
                            when: transcribingSlot.present && transcript.rowWidth > 0
                            restoreMode: Binding.RestoreNone
                        }
                    }
                }
            }

            IslandContent {
                id: toolbarSlot
                objectName: "toolbarContent"
                present: island.phaseKey === "toolbar"
                islandState: island.islandState
                z: 2
                width: toolbarSlot.tableSize.width
                height: toolbarSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    HUDToolbarView {
                        islandState: island.islandState
                        composeTriggerHeight: 34
                        onComposeSelectTapped: island.islandState.onComposeSelect.call()
                        onTeleprompterTapped: island.islandState.onTeleprompter.call()
                        onCopyLastResultTapped: island.islandState.onCopyLastResult.call()
                        onCloseTapped: island.islandState.onToolbarDismiss.call()
                    }
                }
            }

            IslandContent {
                id: resultSlot
                objectName: "resultContent"
                present: island.phaseKey === "result"
                islandState: island.islandState
                z: 1
                width: resultSlot.tableSize.width
                height: resultSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    ResultContent {
                        text: resultSlot.phase.text
                        onDismiss: island.islandState.onDismiss.call()
                        onCopy: island.islandState.onCopy.call()
                        onAskAI: island.islandState.onAskAI.call()
                    }
                }
            }

            IslandContent {
                id: promptSlot
                objectName: "promptContent"
                present: island.phaseKey === "prompt"
                islandState: island.islandState
                z: 1
                width: promptSlot.tableSize.width
                height: promptSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    PromptContent {
                        message: promptSlot.phase.message ?? ""
                        actionTitle: promptSlot.phase.actionTitle
                        onDismiss: island.islandState.onDismiss.call()
                        onAction: island.islandState.onRetry.call()
                    }
                }
            }

            IslandContent {
                id: errorSlot
                objectName: "errorContent"
                present: island.phaseKey === "error"
                islandState: island.islandState
                z: 1
                width: errorSlot.tableSize.width
                height: errorSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    ErrorContent {
                        title: errorSlot.phase.title
                        message: errorSlot.phase.message
                        onDismiss: island.islandState.onDismiss.call()
                    }
                }
            }

            IslandContent {
                id: errorReportSlot
                objectName: "errorReportContent"
                present: island.phaseKey === "errorReport"
                islandState: island.islandState
                z: 1
                width: errorReportSlot.tableSize.width
                height: errorReportSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    ErrorReportContent {
                        title: errorReportSlot.phase.title
                        detail: errorReportSlot.phase.detail
                        isCrash: errorReportSlot.phase.isCrash
                        onDismiss: island.islandState.onDismiss.call()
                    }
                }
            }

            // Wider than the 44-point circle, so the ring stays centred while the
            // island shrinks around it. Takes no pointer events.
            IslandContent {
                id: processingSlot
                objectName: "processingContent"
                present: island.phaseKey === "processing" || island.phaseKey === "composeProcessing"
                islandState: island.islandState
                fadesOutWithSpring: true
                enabled: false
                z: 4
                width: 340
                height: processingSlot.tableSize.height
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: Component {
                    ProcessingContent {
                        isActive: true
                        progress: island.islandState.progress
                        strokeWidth: 2.5
                        circleSize: 22
                    }
                }
            }
        }
        // qmllint enable unqualified
    }
}
