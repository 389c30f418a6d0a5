// The header of a sub-page of Transcribe: a back button (an accent chevron
// and the page's title) at the leading edge, and "Enabled" with the switch of
// one flag of `target` at the trailing edge.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: header

    property string title
    property QtObject target
    property string targetProperty

    signal back()

    implicitHeight: Math.max(backButton.implicitHeight, enabledRow.implicitHeight)

    Item {
        id: backButton
        objectName: "subPageBackButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: backLabel.implicitWidth
        implicitHeight: backLabel.implicitHeight
        width: implicitWidth
        height: implicitHeight

        Row {
            id: backLabel
            spacing: 6

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.left"
                pointSize: 14
                bold: true
                color: DT.colors.accent
            }
            Text {
                objectName: "subPageTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: header.title
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: "white"
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: header.back()
        }
        PointingHand {}
    }

    Row {
        id: enabledRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Enabled"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
        }
        DashboardToggle {
            objectName: "subPageEnabledToggle"
            anchors.verticalCenter: parent.verticalCenter
            target: header.target
            targetProperty: header.targetProperty
        }
    }
}
