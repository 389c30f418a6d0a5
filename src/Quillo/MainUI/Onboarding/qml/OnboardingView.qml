// The onboarding container: the step indicator, the step on screen and the
// "Back" and "Continue"/"Finish" buttons, on the window's background. The
// flow (its model) decides the step; a change made by the user fades the step
// in with the expand motion, one made by the permission gate shows at once.
// Starts the flow when it comes on screen and stops it when it goes.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Onboarding

Rectangle {
    id: container
    objectName: "onboardingView"

    required property OnboardingViewModel flow

    color: DT.colors.bg
    readonly property bool isAnimating: stepFade.running

    Component.onCompleted: flow.start()
    Component.onDestruction: flow.stop()

    // A step chosen by the user fades in with the expand motion; one the
    // permission gate chose shows at once.
    Connections {
        target: container.flow
        function onStepChanged() {
            stepFade.stop();
            permissionsView.opacity = 1;
            setupView.opacity = 1;
            tryItView.opacity = 1;
            if (!container.flow.stepChangeAnimated)
                return;
            const shown = [permissionsView, setupView, tryItView][container.flow.step];
            shown.opacity = 0;
            stepFade.target = shown;
            stepFade.start();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the step indicator, centred between two placeholders.
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            Layout.leftMargin: 24
            Layout.rightMargin: 24

            Item { Layout.preferredWidth: 76; Layout.preferredHeight: 12 }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "onboardingStepIndicator"
                spacing: 8
                Repeater {
                    model: container.flow.stepLabels
                    delegate: Row {
                        id: entry
                        required property int index
                        required property string modelData
                        readonly property bool current: container.flow.step === index
                        spacing: 8
                        Text {
                            visible: entry.index > 0
                            text: "›"
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: DT.white(0.19)
                        }
                        Text {
                            objectName: "onboardingStepLabel"
                            text: entry.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: entry.current ? Font.DemiBold : Font.Medium
                            font.letterSpacing: 0.5
                            color: DT.white(entry.current ? 1.0 : 0.25)
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Item { Layout.preferredWidth: 76; Layout.preferredHeight: 12 }
        }

        // The step on screen. Each step's model is made anew by the flow when
        // its step comes on screen; the views only show it.
        Item {
            id: stepArea
            objectName: "onboardingStepArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            OnboardingPermissionsStep {
                id: permissionsView
                anchors.fill: parent
                visible: container.flow.step === 0
                model: container.flow.permissionsStep
            }
            OnboardingSetupStep {
                id: setupView
                anchors.fill: parent
                visible: container.flow.step === 1
                model: container.flow.setupStep
            }
            OnboardingTryItStep {
                id: tryItView
                anchors.fill: parent
                visible: container.flow.step === 2
                model: container.flow.tryItStep
            }
        }

        // Footer: "Back" (not on the first step) and "Continue"/"Finish".
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            Layout.leftMargin: 48
            Layout.rightMargin: 48

            Item {
                objectName: "onboardingBack"
                visible: container.flow.step !== 0
                implicitWidth: backRow.implicitWidth
                implicitHeight: backRow.implicitHeight
                Row {
                    id: backRow
                    spacing: 4
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.left"
                        pointSize: 12
                        color: DT.white(0.38)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Back"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: DT.white(0.38)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: container.flow.goBack()
                }
            }

            Item { Layout.fillWidth: true }

            Rectangle {
                id: continueButton
                objectName: "onboardingContinue"
                readonly property bool enabledLook: container.flow.canContinue
                implicitWidth: continueLabel.implicitWidth + 48
                implicitHeight: continueLabel.implicitHeight + 20
                radius: 8
                color: enabledLook ? "white" : DT.white(0.1)
                Text {
                    id: continueLabel
                    objectName: "onboardingContinueLabel"
                    anchors.centerIn: parent
                    text: container.flow.step === 2 ? "Finish" : "Continue"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: continueButton.enabledLook ? Qt.rgba(28 / 255, 28 / 255, 30 / 255, 1) : DT.white(0.3)
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: container.flow.canContinue
                    cursorShape: container.flow.canContinue ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: container.flow.advance()
                }
            }
        }
    }

    SpringAnimation {
        id: stepFade
        property: "opacity"
        from: 0
        to: 1
        spring: DT.anim.expand.spring
        damping: DT.anim.expand.damping
        epsilon: 0.01
    }
}
