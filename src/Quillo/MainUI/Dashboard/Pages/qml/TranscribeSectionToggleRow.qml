// A settings row of the Transcribe page: a title, a subtitle and, at the
// trailing edge, a switch for one flag of the caller's (`target`'s property
// `targetProperty`).
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: row

    property string title
    property string subtitle
    property color subtitleColor: DT.white(0.4)
    property QtObject target
    property string targetProperty
    readonly property alias toggle: toggle

    implicitHeight: Math.max(texts.implicitHeight, toggle.height)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: toggle.left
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
            color: row.subtitleColor
        }
    }

    DashboardToggle {
        id: toggle
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        target: row.target
        targetProperty: row.targetProperty
    }
}
