// One permission of the permissions step: a tinted symbol, the title and its
// description, and either "Granted" or an orange "Grant" button. Green when
// granted, orange while missing; a change shows at once.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem

Rectangle {
    id: row

    required property string icon
    required property string title
    required property string description
    required property bool granted
    // What the row needs on this desktop, shown under the description while
    // missing (empty: nothing), and the button's label (empty: no button,
    // nothing can be done from here).
    property string need: ""
    property string actionLabel: "Grant"
    signal grantClicked()

    readonly property color tint: granted ? DT.colors.green : DT.colors.orange

    implicitHeight: content.implicitHeight + 32
    radius: 12
    color: DT.white(0.03)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: DT.withOpacity(row.tint, 0.12)
            }
            SymbolIcon {
                objectName: "permissionRowIcon"
                anchors.centerIn: parent
                name: row.granted ? "checkmark" : row.icon
                pointSize: 13
                bold: true
                color: row.tint
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                objectName: "permissionRowDescription"
                Layout.fillWidth: true
                text: row.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: DT.white(0.31)
            }
            Text {
                objectName: "permissionRowNeed"
                Layout.fillWidth: true
                visible: !row.granted && row.need !== ""
                text: row.need
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.Medium
                color: row.tint
            }
        }

        Text {
            objectName: "permissionRowGranted"
            visible: row.granted
            text: "Granted"
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: DT.colors.green
        }

        Rectangle {
            objectName: "permissionRowGrant"
            visible: !row.granted && row.actionLabel !== ""
            implicitWidth: grantLabel.implicitWidth + 24
            implicitHeight: grantLabel.implicitHeight + 12
            radius: 6
            color: DT.colors.orange
            Text {
                id: grantLabel
                anchors.centerIn: parent
                text: row.actionLabel
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: "black"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: row.grantClicked()
            }
        }
    }

    // The border over the row, inside its edge.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: DT.withOpacity(row.tint, 0.25)
    }
}
