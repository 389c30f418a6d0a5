// The "Activation Key" card of the general settings: shows the push-to-talk
// key and, after a click, records a new one from the next key, modifier or
// mouse button that reaches this window. `config` is the caller's setting: the
// card writes it once per accepted key, with the normalised value; callers tie
// it back with onConfigChanged. `fnConflictWarning`, when not empty, shows as a
// warning under the key. The model decides; this view only draws its state.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.Interaction

Item {
    id: root

    property hotkeyConfig config
    property string fnConflictWarning

    // Whether a state change is still being animated (for tests that wait for
    // the card to settle).
    readonly property bool isAnimating: heightSpring.running || borderFade.running || idleFade.running
                                        || recordingFade.running

    readonly property SpringToken expandSpring: SpringToken {
        response: 0.42
        dampingFraction: 0.78
    }
    readonly property color red: Qt.rgba(255 / 255, 59 / 255, 48 / 255, 1)
    readonly property color green: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)
    readonly property color orange: Qt.rgba(255 / 255, 165 / 255, 0, 1)
    readonly property bool isRecording: recorder.state === HotkeyRecorderModel.Recording
                                        || recorder.state === HotkeyRecorderModel.Error
    readonly property color borderColor: {
        switch (recorder.state) {
        case HotkeyRecorderModel.Recording:
        case HotkeyRecorderModel.Error:
            return DesignTokens.withOpacity(root.red, 0.25);
        case HotkeyRecorderModel.Changed:
            return DesignTokens.withOpacity(root.green, 0.25);
        default:
            return Qt.rgba(1, 1, 1, 0.08);
        }
    }

    implicitWidth: 380
    implicitHeight: card.height

    onVisibleChanged: {
        if (!root.visible)
            recorder.viewDisappeared();
    }
    Component.onDestruction: recorder.viewDisappeared()

    HotkeyRecorderModel {
        id: recorder

        objectName: "hotkeyRecorderModel"
        window: root.Window.window
        onConfigAccepted: value => root.config = value
    }

    component SupportedKeysRow: Row {
        spacing: 4

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "keyboard"
            pointSize: 10
            color: Qt.rgba(1, 1, 1, 0.19)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "R⌘ · R⌃ · Fn · F-key · ⇪ ·"
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: Qt.rgba(1, 1, 1, 0.15)
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "computermouse"
            pointSize: 10
            color: Qt.rgba(1, 1, 1, 0.19)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Side button"
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: Qt.rgba(1, 1, 1, 0.15)
        }
    }

    Rectangle {
        id: card

        objectName: "hotkeyRecorderCard"
        width: root.width
        height: content.y + content.height + 16
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.03)
        border.width: 1
        border.color: root.borderColor
        clip: true

        Behavior on height {
            SpringAnimation {
                id: heightSpring

                spring: root.expandSpring.spring
                damping: root.expandSpring.damping
                mass: root.expandSpring.mass
                epsilon: 0.25
            }
        }
        Behavior on border.color {
            ColorAnimation {
                id: borderFade

                duration: 420
                easing.type: Easing.OutCubic
            }
        }

        Text {
            id: title

            x: 16
            y: 16
            text: "Activation Key"
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.5)
        }

        Item {
            id: content

            x: 16
            y: title.y + title.height + 12
            width: card.width - 32
            height: root.isRecording ? recordingContent.implicitHeight : idleContent.implicitHeight

            // Idle and changed: the key, the supported keys, the Fn/Globe
            // warning and the hint; the whole of it is the click target.
            Item {
                id: idleArea

                objectName: "hotkeyRecorderIdleContent"
                width: parent.width
                height: idleContent.implicitHeight
                opacity: root.isRecording ? 0 : 1
                visible: opacity > 0.01

                Behavior on opacity {
                    SpringAnimation {
                        id: idleFade

                        spring: root.expandSpring.spring
                        damping: root.expandSpring.damping
                        mass: root.expandSpring.mass
                        epsilon: 0.01
                    }
                }

                Column {
                    id: idleContent

                    width: parent.width
                    spacing: 12

                    Rectangle {
                        implicitWidth: keyName.implicitWidth + 24
                        implicitHeight: keyName.implicitHeight + 12
                        radius: 8
                        color: Qt.rgba(1, 1, 1, 0.06)
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.12)

                        Text {
                            id: keyName

                            objectName: "hotkeyRecorderKeyName"
                            anchors.centerIn: parent
                            text: root.config.displayName
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: Qt.rgba(1, 1, 1, 0.8)
                        }
                    }

                    SupportedKeysRow {}

                    RecorderBanner {
                        objectName: "hotkeyRecorderFnWarning"
                        width: parent.width
                        visible: root.fnConflictWarning.length > 0
                        message: root.fnConflictWarning
                        tint: root.orange
                    }

                    Text {
                        text: "Click to change"
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: Qt.rgba(1, 1, 1, 0.15)
                    }
                }

                MouseArea {
                    objectName: "hotkeyRecorderClickTarget"
                    anchors.fill: parent
                    enabled: !root.isRecording
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: recorder.click()
                }
            }

            // Recording and error: the recording pill, the hints and the refusal.
            Column {
                id: recordingContent

                objectName: "hotkeyRecorderRecordingContent"
                width: parent.width
                spacing: 12
                opacity: root.isRecording ? 1 : 0
                visible: opacity > 0.01

                Behavior on opacity {
                    SpringAnimation {
                        id: recordingFade

                        spring: root.expandSpring.spring
                        damping: root.expandSpring.damping
                        mass: root.expandSpring.mass
                        epsilon: 0.01
                    }
                }

                Rectangle {
                    implicitWidth: recordingRow.implicitWidth + 24
                    implicitHeight: recordingRow.implicitHeight + 12
                    radius: 8
                    color: DesignTokens.withOpacity(root.red, 0.08)
                    border.width: 1
                    border.color: DesignTokens.withOpacity(root.red, 0.25)

                    Row {
                        id: recordingRow

                        anchors.centerIn: parent
                        spacing: 8

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: root.red
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Press any key or button..."
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: DesignTokens.withOpacity(root.red, 0.8)
                        }
                    }
                }

                Text {
                    text: "Esc to cancel"
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: Qt.rgba(1, 1, 1, 0.19)
                }

                SupportedKeysRow {}

                RecorderBanner {
                    objectName: "hotkeyRecorderRefusal"
                    width: parent.width
                    visible: recorder.state === HotkeyRecorderModel.Error
                    message: recorder.errorMessage
                    tint: root.red
                }
            }
        }
    }
}
