// The form that adds a compose mode or edits one: the name, the system prompt
// (it scrolls inside once it is taller than 160 pt), the colour from the
// palette, and "Cancel" beside "Add" or "Save". The primary button saves only
// when the name and the prompt hold more than white space, and hands them on
// trimmed with the chosen colour; otherwise it does nothing. Starts afresh on
// every creation (filled from the edited mode); never writes anywhere and
// never closes itself. No key is bound to either button.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: editor
    objectName: "composeModeEditor"

    // None when adding; otherwise a row of ComposePageModel.rows.
    property var mode: null
    readonly property bool isEditing: mode !== null && mode !== undefined
    signal save(string name, string systemPrompt, string colorHex)
    signal cancel()

    property string name: ""
    property string systemPrompt: ""
    property string selectedColor: ComposeModeEditorRules.defaultColor

    function submit() {
        const saved = ComposeModeEditorRules.submission(editor.name, editor.systemPrompt, editor.selectedColor);
        if (saved)
            editor.save(saved.name, saved.systemPrompt, saved.colorHex);
    }

    Component.onCompleted: {
        if (editor.isEditing) {
            editor.name = editor.mode.name;
            editor.systemPrompt = editor.mode.systemPrompt;
            editor.selectedColor = editor.mode.colorHex;
        }
        nameInput.forceActiveFocus();
    }

    width: 400
    height: form.implicitHeight + 48
    radius: 10
    color: DT.colors.bg
    border.width: 1
    border.color: DT.white(0.1)

    // Clicks on the form's empty parts stay on the form.
    MouseArea {
        anchors.fill: parent
    }

    ColumnLayout {
        id: form
        x: 24
        y: 24
        width: editor.width - 48
        spacing: 20

        Text {
            objectName: "composeModeEditorTitle"
            text: editor.isEditing ? "Edit Mode" : "Add Mode"
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "Name"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: DT.white(0.4)
            }
            Rectangle {
                objectName: "composeModeNameField"
                Layout.fillWidth: true
                implicitHeight: nameInput.implicitHeight + 20
                radius: 8
                color: DT.white(0.06)
                border.width: 1
                border.color: DT.white(0.1)

                TextInput {
                    id: nameInput
                    objectName: "composeModeNameInput"
                    anchors.fill: parent
                    anchors.margins: 10
                    verticalAlignment: TextInput.AlignVCenter
                    text: editor.name
                    onTextEdited: editor.name = text
                    font.pixelSize: 13
                    color: "white"
                    selectionColor: DT.withOpacity(DT.colors.accent, 0.5)
                    selectByMouse: true
                    clip: true
                }
                Text {
                    objectName: "composeModeNamePlaceholder"
                    anchors.fill: nameInput
                    verticalAlignment: Text.AlignVCenter
                    visible: nameInput.text.length === 0
                    text: "e.g. Formal writing"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: DT.white(0.25)
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "System Prompt"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: DT.white(0.4)
            }
            Rectangle {
                objectName: "composeModePromptField"
                Layout.fillWidth: true
                implicitHeight: Math.min(160, Math.max(100, promptInput.implicitHeight + 20))
                radius: 8
                color: DT.white(0.06)
                border.width: 1
                border.color: DT.white(0.1)

                Flickable {
                    id: promptScroll
                    objectName: "composeModePromptScroll"
                    anchors.fill: parent
                    anchors.margins: 10
                    contentWidth: width
                    contentHeight: promptInput.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    // Keeps the cursor in sight while typing past the bottom.
                    function ensureVisible(rect: rect) {
                        if (contentY > rect.y)
                            contentY = rect.y;
                        else if (contentY + height < rect.y + rect.height)
                            contentY = rect.y + rect.height - height;
                    }

                    TextEdit {
                        id: promptInput
                        objectName: "composeModePromptInput"
                        width: promptScroll.width
                        text: editor.systemPrompt
                        onTextChanged: editor.systemPrompt = text
                        onCursorRectangleChanged: promptScroll.ensureVisible(cursorRectangle)
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 12
                        color: "white"
                        selectionColor: DT.withOpacity(DT.colors.accent, 0.5)
                        selectByMouse: true
                    }
                }
            }
            Text {
                text: "Instructions for the AI when processing your text."
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: DT.white(0.19)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "Color"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: DT.white(0.4)
            }
            Row {
                spacing: 8

                Repeater {
                    model: ComposeModeEditorRules.palette

                    Rectangle {
                        id: swatch
                        objectName: "composeModeSwatch"
                        required property string modelData
                        readonly property string hexText: modelData
                        readonly property bool isChosen: editor.selectedColor === hexText
                        width: 20
                        height: 20
                        radius: 10
                        color: ComposeModeEditorRules.swatchColor(hexText)

                        Rectangle {
                            objectName: "composeModeSwatchRing"
                            anchors.fill: parent
                            radius: 10
                            color: "transparent"
                            border.width: 2
                            border.color: swatch.isChosen ? DT.white(0.8) : "transparent"
                        }
                        PointingHand {}
                        MouseArea {
                            anchors.fill: parent
                            onClicked: editor.selectedColor = swatch.hexText
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            Item {
                objectName: "composeModeCancelButton"
                implicitWidth: cancelLabel.implicitWidth + 32
                implicitHeight: cancelLabel.implicitHeight + 16

                Text {
                    id: cancelLabel
                    anchors.centerIn: parent
                    text: "Cancel"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: DT.white(0.4)
                }
                PointingHand {}
                MouseArea {
                    anchors.fill: parent
                    onClicked: editor.cancel()
                }
            }
            Rectangle {
                objectName: "composeModeSaveButton"
                implicitWidth: saveLabel.implicitWidth + 32
                implicitHeight: saveLabel.implicitHeight + 16
                radius: 8
                color: DT.white(0.12)

                Text {
                    id: saveLabel
                    objectName: "composeModeSaveLabel"
                    anchors.centerIn: parent
                    text: editor.isEditing ? "Save" : "Add"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: "white"
                }
                PointingHand {}
                MouseArea {
                    anchors.fill: parent
                    onClicked: editor.submit()
                }
            }
        }
    }
}
