// A one-line notice of the hotkey recorder: a warning triangle and a message,
// both in the banner's tint, on a faint plate of the same tint, as wide as it
// is laid out.
import QtQml
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: banner

    property string message
    property color tint: "red"

    implicitHeight: row.implicitHeight + 12
    radius: 6
    color: DesignTokens.withOpacity(banner.tint, 0.07)

    Row {
        id: row

        x: 10
        y: 6
        width: banner.width - 20
        spacing: 6

        SymbolIcon {
            id: icon

            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle.fill"
            pointSize: 10
            color: DesignTokens.withOpacity(banner.tint, 0.67)
        }

        Text {
            objectName: "recorderBannerText"
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - icon.width - row.spacing
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 10
            font.weight: Font.Medium
            color: DesignTokens.withOpacity(banner.tint, 0.67)
        }
    }
}
