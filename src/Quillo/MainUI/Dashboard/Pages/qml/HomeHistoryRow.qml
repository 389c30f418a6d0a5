// One recent dictation: its text (at most two lines) over the meta line, and
// a copy button that emits copy(). The whole row is its hover region.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem

Rectangle {
    id: row
    objectName: "homeHistoryRow"

    required property string text
    required property string meta
    signal copy()

    readonly property bool isHovered: hover.hovered
    readonly property bool isAnimating: fillFade.running

    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: isHovered ? DT.white(0.04) : "transparent"
    Behavior on color {
        ColorAnimation {
            id: fillFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    HoverHandler {
        id: hover
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "homeHistoryRowText"
                Layout.fillWidth: true
                text: row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 13
                color: Qt.rgba(1, 1, 1, 0.8)
            }
            Text {
                objectName: "homeHistoryRowMeta"
                Layout.fillWidth: true
                text: row.meta
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Qt.rgba(1, 1, 1, 0.25)
            }
        }

        Item {
            objectName: "homeHistoryRowCopy"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 22
            implicitHeight: 22
            activeFocusOnTab: false

            SymbolIcon {
                objectName: "homeHistoryRowCopyIcon"
                anchors.centerIn: parent
                name: "doc.on.doc"
                pointSize: 12
                color: Qt.rgba(1, 1, 1, row.isHovered ? 0.5 : 0.19)
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: row.copy()
            }
        }
    }
}
