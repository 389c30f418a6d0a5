// The second onboarding step: the transcription engines as cards. Its model
// stores the chosen engine's provider; the on-device card is dimmed and only
// points to the settings.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Onboarding

Item {
    id: step
    objectName: "onboardingSetupStep"

    // Null while the step is not on screen.
    property OnboardingSetupModel model: null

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
                    text: "Choose your engine"
                    textFormat: Text.PlainText
                    font.pixelSize: 28
                    font.bold: true
                    font.letterSpacing: -0.5
                    color: "white"
                }
                Text {
                    text: "Select how Quillo processes your voice"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: DT.white(0.38)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: step.model ? step.model.cards : []
                    delegate: OnboardingEngineCard {
                        required property var modelData
                        objectName: "engineCard_" + modelData.engine
                        Layout.fillWidth: true
                        engine: modelData.engine
                        title: modelData.title
                        description: modelData.description
                        dimmed: modelData.dimmed
                        note: modelData.note
                        recommended: modelData.recommended
                        selected: step.model ? step.model.selectedEngine === modelData.engine : false
                        onPicked: if (step.model) step.model.select(engine)
                    }
                }
            }

            Text {
                text: "You can change this later in Settings."
                textFormat: Text.PlainText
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
