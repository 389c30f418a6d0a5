// A row of the Transcribe page that opens another page: a title, a subtitle
// and, at the trailing edge, a short state text with a chevron. No chrome; a
// click anywhere on it activates it.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: row

    property string title
    property string subtitle
    property string trailingText

    signal activated()

    implicitHeight: Math.max(texts.implicitHeight, trailing.implicitHeight)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: trailing.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            objectName: "rowTitle"
            width: parent.width
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
        }
        Text {
            objectName: "rowSubtitle"
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: DT.white(0.4)
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Text {
            objectName: "rowTrailingText"
            anchors.verticalCenter: parent.verticalCenter
            text: row.trailingText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: DT.white(0.5)
        }
        // The chevron pointing right.
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            rotation: -90
            pointSize: 12
            bold: true
            color: DT.white(0.4)
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: row.activated()
        PointingHand {}
    }
}
