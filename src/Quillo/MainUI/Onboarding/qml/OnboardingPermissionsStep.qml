// The first onboarding step: the three permissions dictation needs, each with
// its state, re-read every second by its model so that a change made in the
// desktop's settings shows by itself.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Onboarding

Item {
    id: step
    objectName: "onboardingPermissionsStep"

    // Null while the step is not on screen.
    property OnboardingPermissionsModel model: null

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        spacing: 32

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 24
            spacing: 24

            ColumnLayout {
                spacing: 8
                Text {
                    text: "Welcome to Quillo"
                    textFormat: Text.PlainText
                    font.pixelSize: 28
                    font.bold: true
                    font.letterSpacing: -0.5
                    color: "white"
                }
                Text {
                    text: "Grant permissions to enable voice dictation"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: DT.white(0.38)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                OnboardingPermissionRow {
                    objectName: "microphoneRow"
                    Layout.fillWidth: true
                    icon: "mic"
                    title: "Microphone"
                    description: "Record your voice for transcription"
                    granted: step.model ? step.model.microphoneGranted : false
                    need: step.model ? step.model.microphoneNeed : ""
                    actionLabel: step.model ? step.model.microphoneActionLabel : ""
                    onGrantClicked: if (step.model) step.model.grantMicrophone()
                }
                OnboardingPermissionRow {
                    objectName: "accessibilityRow"
                    Layout.fillWidth: true
                    icon: "checkmark"
                    title: "Accessibility"
                    description: "Insert text at cursor position"
                    granted: step.model ? step.model.accessibilityGranted : false
                    need: step.model ? step.model.x11Need : ""
                    actionLabel: step.model ? step.model.x11ActionLabel : ""
                    onGrantClicked: if (step.model) step.model.grantAccessibility()
                }
                OnboardingPermissionRow {
                    objectName: "inputMonitoringRow"
                    Layout.fillWidth: true
                    icon: "keyboard"
                    title: "Input Monitoring"
                    description: step.model ? step.model.inputMonitoringDescription : ""
                    granted: step.model ? step.model.inputMonitoringGranted : false
                    need: step.model ? step.model.x11Need : ""
                    actionLabel: step.model ? step.model.x11ActionLabel : ""
                    onGrantClicked: if (step.model) step.model.grantInputMonitoring()
                }
            }

            Text {
                Layout.fillWidth: true
                text: "Tip: Keep Quillo running while you start what is missing — the rows update automatically."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 12 * 1.2 + 3
                font.pixelSize: 12
                color: DT.white(0.19)
            }

            Item { Layout.fillHeight: true }
        }

        OnboardingLogoColumn {
            Layout.preferredWidth: 320
            Layout.fillHeight: true
        }
    }
}
