// The one-line bar under a sub-page's editor: a symbol and a count in the
// bar's tint, a middle dot, and a detail in the tint at 0.6 that is cut with
// an ellipsis when it does not fit; on a card of the tint at 0.04 with a
// border of it at 0.2.
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: bar

    property string icon
    property color tint: DT.colors.accent
    property string countText
    property string detailText

    implicitHeight: content.implicitHeight + 16
    radius: 8
    antialiasing: true
    color: DT.withOpacity(bar.tint, 0.04)
    border.width: 1
    border.color: DT.withOpacity(bar.tint, 0.2)

    Row {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        SymbolIcon {
            id: symbol
            anchors.verticalCenter: parent.verticalCenter
            name: bar.icon
            pointSize: 11
            color: bar.tint
        }
        Text {
            id: count
            objectName: "statusCount"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.countText
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: bar.tint
        }
        Text {
            id: dot
            anchors.verticalCenter: parent.verticalCenter
            text: "·"
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: DT.white(0.2)
        }
        Text {
            objectName: "statusDetail"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - symbol.width - count.width - dot.width - 3 * content.spacing)
            text: bar.detailText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 11
            color: DT.withOpacity(bar.tint, 0.6)
        }
    }
}
