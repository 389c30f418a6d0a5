// The mode editor as a modal sheet: the form centred over a dimmed backdrop
// that fills the item it is laid in (the window's content, sidebar included)
// and takes every click, so nothing beneath can be reached while it is open.
// The owner makes one for each opening and destroys it when it closes.
import QtQuick
import Quillo.MainUI.Dashboard.Pages

Item {
    id: sheet
    objectName: "composeModeSheet"

    // None when adding; otherwise a row of ComposePageModel.rows.
    property var mode: null
    signal save(string name, string systemPrompt, string colorHex)
    signal cancel()

    Rectangle {
        objectName: "composeModeSheetBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => {
                wheel.accepted = true;
            }
        }
    }

    ComposeModeEditor {
        anchors.centerIn: parent
        mode: sheet.mode
        onSave: (name, systemPrompt, colorHex) => sheet.save(name, systemPrompt, colorHex)
        onCancel: sheet.cancel()
    }
}
