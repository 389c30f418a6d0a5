// The last onboarding step: the push-to-talk gesture in three numbered
// instructions naming the configured key, the key in a box of fixed width, and
// a still picture of the HUD pill during dictation.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Onboarding

Item {
    id: step
    objectName: "onboardingTryItStep"

    // Null while the step is not on screen.
    property OnboardingTryItModel model: null
    readonly property string keyLabel: model ? model.keyLabel : ""

    component Instruction: RowLayout {
        id: instruction
        required property int number
        required property string title
        required property string description
        Layout.fillWidth: true
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            radius: 14
            color: DT.colors.accent
            Text {
                objectName: "instructionNumber"
                anchors.centerIn: parent
                text: String(instruction.number)
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "instructionTitle"
                Layout.fillWidth: true
                text: instruction.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                Layout.fillWidth: true
                text: instruction.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: DT.white(0.31)
            }
        }
    }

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
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "Try it out"
                    textFormat: Text.PlainText
                    font.pixelSize: 28
                    font.bold: true
                    font.letterSpacing: -0.5
                    color: "white"
                }
                Text {
                    objectName: "tryItSubtitle"
                    Layout.fillWidth: true
                    text: "Hold " + step.keyLabel + " and speak, then release"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: DT.white(0.38)
                }
            }

            ColumnLayout {
                spacing: 8
                Text {
                    text: "Push-to-talk key"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: DT.white(0.5)
                }
                Rectangle {
                    objectName: "tryItKeyBox"
                    Layout.preferredWidth: 160
                    Layout.maximumWidth: 160
                    implicitHeight: keyRow.implicitHeight + 20
                    radius: 8
                    color: DT.white(0.03)
                    border.width: 1
                    border.color: DT.white(0.12)
                    RowLayout {
                        id: keyRow
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 8
                        Text {
                            objectName: "tryItKeyLabel"
                            Layout.fillWidth: true
                            text: step.keyLabel
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: "white"
                        }
                        SymbolIcon {
                            name: "chevron.down"
                            pointSize: 11
                            color: DT.white(0.38)
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 20
                Instruction {
                    number: 1
                    title: "Open any text field"
                    description: "Notes, a text editor, browser, or any app with a text input"
                }
                Instruction {
                    objectName: "instructionHold"
                    number: 2
                    title: "Hold " + step.keyLabel + " and speak"
                    description: "A HUD will appear showing that Quillo is listening"
                }
                Instruction {
                    number: 3
                    title: "Release to insert"
                    description: "Your transcribed text will be inserted at the cursor"
                }
            }

            Text {
                text: "You’re all set! Enjoy voice dictation with Quillo."
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: DT.colors.green
            }

            Item { Layout.fillHeight: true }
        }

        Item {
            objectName: "hudPreviewColumn"
            Layout.preferredWidth: 320
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                radius: 16
                color: DT.white(0.024)
            }

            Rectangle {
                objectName: "hudDemo"
                anchors.centerIn: parent
                width: demoRow.implicitWidth + 28
                height: 44
                radius: 22
                color: "black"

                Row {
                    id: demoRow
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: Qt.rgba(1, 59 / 255, 48 / 255, 1)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Hello world"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: "white"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "this is"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: DT.white(0.31)
                    }
                }

                // The outline, white 0.3 at the top fading to 0.1 at the bottom.
                Canvas {
                    anchors.fill: parent
                    onPaint: {
                        const ctx = getContext("2d");
                        ctx.reset();
                        const gradient = ctx.createLinearGradient(0, 0, 0, height);
                        gradient.addColorStop(0, Qt.rgba(1, 1, 1, 0.3));
                        gradient.addColorStop(1, Qt.rgba(1, 1, 1, 0.1));
                        ctx.strokeStyle = gradient;
                        ctx.lineWidth = 0.5;
                        const r = (height - 0.5) / 2;
                        ctx.beginPath();
                        ctx.moveTo(0.25 + r, 0.25);
                        ctx.lineTo(width - 0.25 - r, 0.25);
                        ctx.arc(width - 0.25 - r, height / 2, r, -Math.PI / 2, Math.PI / 2);
                        ctx.lineTo(0.25 + r, height - 0.25);
                        ctx.arc(0.25 + r, height / 2, r, Math.PI / 2, 3 * Math.PI / 2);
                        ctx.closePath();
                        ctx.stroke();
                    }
                }
            }
        }
    }
}
