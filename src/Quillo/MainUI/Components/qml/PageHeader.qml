// A page's header: the title (18 pt semibold) over one line of subtitle
// (12 pt, white at 0.31) at the leading edge, and optional content at the
// trailing edge, centred against the two lines. Takes the full width offered.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: header
    objectName: "pageHeader"

    required property string title
    required property string subtitle
    // Content at the trailing edge; none by default.
    default property alias trailing: trailingSlot.data

    spacing: 8

    ColumnLayout {
        objectName: "pageHeaderTitleBlock"
        Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
        spacing: 2

        Text {
            objectName: "pageHeaderTitle"
            text: header.title
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: "white"
        }
        Text {
            objectName: "pageHeaderSubtitle"
            text: header.subtitle
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Qt.rgba(1, 1, 1, 0.31)
        }
    }

    Item {
        Layout.fillWidth: true
    }

    Item {
        id: trailingSlot
        objectName: "pageHeaderTrailing"
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
