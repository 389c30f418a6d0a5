// The Settings page's General tab: the activation key, the command provider,
// the microphone, the sound cues and the start-up switches. Every control
// shows and writes a copy of the dashboard model (`viewModel`), which writes
// it through to the settings; "Show in Menu Bar" is the HUD setting. No
// scrolling, padding or background of its own.
import QtQuick
import Quillo.DesignSystem
import Quillo.Interaction
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Column {
    id: tab
    objectName: "generalTab"

    // The dashboard model.
    property var viewModel: null

    spacing: 20

    GeneralTabModel {
        id: model
        objectName: "generalTabModel"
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
            text: "HOTKEY"
        }
        HotkeyRecorder {
            id: recorder
            objectName: "generalHotkeyRecorder"
            width: parent.width
            config: model.hotkeyConfig
            fnConflictWarning: model.fnConflictWarning
            onConfigChanged: {
                if (recorder.config !== model.hotkeyConfig)
                    model.hotkeyConfig = recorder.config;
            }
        }
    }

    Section {
        SectionLabel {
            text: "COMMAND PROVIDER"
        }
        SettingsRow {
            width: parent.width
            title: "Active Provider"
            description: "Voice commands forwarded to this app"
            SettingsValueBadge {
                text: "Raycast"
            }
        }
    }

    Section {
        SectionLabel {
            text: "MICROPHONE"
        }
        SettingsRow {
            objectName: "generalInputDeviceRow"
            width: parent.width
            title: "Input Device"
            description: "Quillo uses your current PulseAudio/PipeWire default microphone"
            SettingsValueBadge {
                objectName: "generalInputDeviceBadge"
                text: model.inputDeviceText
            }
        }
    }

    Column {
        width: tab.width
        spacing: 8

        Text {
            objectName: "generalMicrophoneNote"
            width: parent.width
            text: "Change the default microphone in your PulseAudio/PipeWire sound settings to affect the next recording session."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Qt.rgba(1, 1, 1, 0.25)
        }
    }

    Section {
        SectionLabel {
            text: "SOUND"
        }
        SettingsRow {
            width: parent.width
            title: "Sound Effects"
            description: "Play session start, cancel, and completion cues"
            Toggle {
                objectName: "generalSoundEffectsToggle"
                target: tab.viewModel
                targetProperty: "soundEffectsEnabled"
            }
        }
        SettingsRow {
            width: parent.width
            title: "Mute While Listening"
            description: "Mute system audio during active capture"
            Toggle {
                objectName: "generalMuteToggle"
                target: tab.viewModel
                targetProperty: "muteSystemAudioWhileListening"
            }
        }
    }

    Section {
        SectionLabel {
            text: "STARTUP"
        }
        SettingsRow {
            width: parent.width
            title: "Launch at Login"
            description: "Start Quillo when you log in"
            Toggle {
                objectName: "generalLaunchAtLoginToggle"
                target: tab.viewModel
                targetProperty: "launchAtLogin"
            }
        }
        // Why the desktop's autostart entry could not follow the switch.
        Text {
            objectName: "generalLaunchAtLoginFailure"
            visible: text !== ""
            width: parent.width
            text: model.launchAtLoginFailure
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: DT.colors.orange
        }
        SettingsRow {
            width: parent.width
            title: "Show in Menu Bar"
            description: "Display Quillo icon in the menu bar"
            Toggle {
                objectName: "generalShowInMenuBarToggle"
                target: tab.viewModel
                targetProperty: "showInMenuBar"
            }
        }
    }
}
