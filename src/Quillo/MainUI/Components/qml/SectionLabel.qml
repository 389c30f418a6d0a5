// A section's caption, shown as given (callers pass it in capitals): 11 pt
// semibold, white at 0.5, letters 0.5 pt apart.
import QtQuick

Text {
    objectName: "sectionLabel"
    textFormat: Text.PlainText
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.letterSpacing: 0.5
    color: Qt.rgba(1, 1, 1, 0.5)
}
