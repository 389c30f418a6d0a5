// The Settings page's Advanced tab: the speech-detection threshold, the two
// developer switches (kept by the dashboard model in memory only) and the
// on-device model in use with the size of the installed models. No
// scrolling, padding or background of its own.
import QtQuick
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Column {
    id: tab
    objectName: "advancedTab"

    // The dashboard model.
    property var viewModel: null

    spacing: 20

    AdvancedTabModel {
        id: model
        objectName: "advancedTabModel"
        viewModel: tab.viewModel
    }

    component Section: Column {
        width: parent ? parent.width : 0
        spacing: 12
    }
    component Toggle: DashboardToggle {
        trackWidth: 36
        trackHeight: 20
        thumbSize: 14
        thumbPadding: 3
    }

    Section {
        SectionLabel {
            text: "VOICE ACTIVITY DETECTION"
        }
        Column {
            width: parent.width
            spacing: 8

            Item {
                width: parent.width
                height: Math.max(thresholdLabel.implicitHeight, thresholdValue.implicitHeight)

                Text {
                    id: thresholdLabel
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "VAD Threshold"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: "white"
                }
                Text {
                    id: thresholdValue
                    objectName: "advancedThresholdValue"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.vadThresholdText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    font.family: "monospace"
                    color: Qt.rgba(1, 1, 1, 0.4)
                }
            }
            DashboardSlider {
                objectName: "advancedThresholdSlider"
                width: parent.width
                target: tab.viewModel
                targetProperty: "vadThreshold"
                lower: -80
                upper: -10
                trackHeight: 6
                trackRadius: 3
            }
            Text {
                width: parent.width
                text: "Sensitivity for detecting speech start/end. Lower = more sensitive."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.25)
            }
        }
    }

    Section {
        SectionLabel {
            text: "DEVELOPER"
        }
        SettingsRow {
            width: parent.width
            title: "Developer Mode"
            description: "Show debug info in HUD"
            Toggle {
                objectName: "advancedDeveloperModeToggle"
                target: tab.viewModel
                targetProperty: "developerMode"
            }
        }
        SettingsRow {
            width: parent.width
            title: "Verbose Logging"
            description: "Log detailed inference traces"
            Toggle {
                objectName: "advancedVerboseLoggingToggle"
                target: tab.viewModel
                targetProperty: "verboseLogging"
            }
        }
    }

    Section {
        SectionLabel {
            text: "MODEL"
        }
        SettingsRow {
            width: parent.width
            title: "Active Model"
            SettingsValueBadge {
                objectName: "advancedActiveModel"
                text: model.activeModel
                verticalPadding: 5
                horizontalPadding: 10
                font.pixelSize: 11
                font.family: "monospace"
                backgroundOpacity: 0.06
            }
        }
        SettingsRow {
            width: parent.width
            title: "Cache Size"
            Text {
                objectName: "advancedCacheSize"
                text: model.cacheSize
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.4)
            }
        }
    }
}
