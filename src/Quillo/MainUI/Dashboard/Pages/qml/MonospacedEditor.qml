// A plain-text editor in a quiet card, in the monospaced 13 pt face: it shows
// `text` and reports every edit with `edited`; the caller stores it and hands
// the stored text back. It scrolls its text itself and keeps the cursor in
// view.
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: card

    property string text
    readonly property alias editor: textEdit

    signal edited(string newText)

    // Set while the editor takes `text`, which is no edit of the user's.
    property bool applyingText: false
    function applyText() {
        if (textEdit.text === card.text)
            return;
        card.applyingText = true;
        textEdit.text = card.text;
        card.applyingText = false;
    }
    onTextChanged: card.applyText()
    Component.onCompleted: card.applyText()

    radius: 10
    antialiasing: true
    color: DT.white(0.03)
    border.width: 1
    border.color: DT.white(0.06)

    // A press on the card's padding puts the cursor in the editor too.
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: textEdit.forceActiveFocus()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        contentWidth: width
        contentHeight: textEdit.height
        boundsBehavior: Flickable.StopAtBounds

        function ensureVisible(area: rect) {
            if (area.y < contentY)
                contentY = area.y;
            else if (area.y + area.height > contentY + height)
                contentY = area.y + area.height - height;
        }

        TextEdit {
            id: textEdit
            objectName: "editorText"
            width: flick.width
            height: Math.max(implicitHeight, flick.height)
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.family: "monospace"
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
            selectByMouse: true
            selectionColor: DT.withOpacity(DT.colors.accent, 0.5)
            selectedTextColor: "white"
            onTextChanged: {
                // The editor keeps line breaks its own way (a carriage return
                // and line feed become one break): only the user's edits count.
                if (!card.applyingText && textEdit.text !== card.text)
                    card.edited(textEdit.text);
            }
            onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)
        }
    }
}
