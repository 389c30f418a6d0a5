// The home page's banner while an update is on offer: the title, "<version>
// is ready to install" and the green "Update" button, which emits install().
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem

Rectangle {
    id: banner
    objectName: "homeUpdateBanner"

    required property string subtitle
    signal install()

    readonly property bool isHovered: hover.hovered
    readonly property bool isAnimating: fillFade.running || borderFade.running

    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: DT.withOpacity(DT.colors.green, isHovered ? 0.12 : 0.08)
    border.width: 1
    border.color: DT.withOpacity(DT.colors.green, isHovered ? 0.3 : 0.15)
    Behavior on color {
        ColorAnimation {
            id: fillFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }
    Behavior on border.color {
        ColorAnimation {
            id: borderFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    HoverHandler {
        id: hover
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        SymbolIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "arrow.up.circle.fill"
            pointSize: 16
            color: DT.colors.green
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "homeUpdateBannerTitle"
                text: "Update Available"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                objectName: "homeUpdateBannerSubtitle"
                Layout.fillWidth: true
                text: banner.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.5)
            }
        }

        Rectangle {
            objectName: "homeUpdateButton"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: updateLabel.implicitWidth + 28
            implicitHeight: updateLabel.implicitHeight + 12
            radius: 6
            color: DT.colors.green

            Text {
                id: updateLabel
                anchors.centerIn: parent
                text: "Update"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: "black"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: banner.install()
            }
        }
    }
}
