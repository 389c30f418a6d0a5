// A notice on the Transcribe page without an action: a warning triangle and
// up to two lines of text on a tinted plate, amber for the on-device card,
// red for a blocked cloud engine.
import QtQuick
import Quillo.DesignSystem

Rectangle {
    id: notice

    property string text
    property color tint: DT.colors.amber
    property real iconOpacity: 0.5
    property real textOpacity: 0.8

    implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight) + 20
    radius: 6
    antialiasing: true
    color: DT.withOpacity(tint, 0.08)
    border.width: 1
    border.color: DT.withOpacity(tint, 0.19)

    SymbolIcon {
        id: icon
        objectName: "noticeIcon"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        name: "exclamationmark.triangle.fill"
        pointSize: 12
        color: DT.withOpacity(notice.tint, notice.iconOpacity)
    }

    Text {
        id: label
        objectName: "noticeText"
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: notice.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: 11
        color: DT.withOpacity(notice.tint, notice.textOpacity)
    }
}
