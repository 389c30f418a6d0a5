// The prompt card: the message (or, for a permissions prompt, the list of
// permissions) above a full-width white action button. It has no close
// control; a prompt stays until another phase replaces it.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Item {
    id: card

    property string message
    property string actionTitle

    signal dismiss()
    signal action()

    readonly property bool isPermissions: HUDLayout.isPermissionsPrompt(message)

    implicitWidth: 340
    implicitHeight: 120

    Column {
        x: 16
        y: 12
        width: card.width - 32
        spacing: 12

        PermissionsPromptContent {
            objectName: "permissionsPrompt"
            width: parent.width
            visible: card.isPermissions
            message: card.isPermissions ? card.message : ""
        }

        Row {
            objectName: "promptInfoRow"
            width: parent.width
            spacing: 8
            visible: !card.isPermissions

            SymbolIcon {
                id: infoIcon
                y: 1
                name: "info.circle.fill"
                pointSize: 13
                color: DesignTokens.colors.secondaryText
            }

            Text {
                objectName: "promptMessage"
                width: parent.width - infoIcon.width - parent.spacing
                text: card.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 8
                elide: Text.ElideRight
                font.pixelSize: 13
                color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.92)
            }
        }

        Item {
            objectName: "promptActionButton"
            width: parent.width
            height: actionLabel.implicitHeight + 16
            Accessible.role: Accessible.Button
            Accessible.name: card.actionTitle
            Accessible.onPressAction: card.action()

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "white"
                antialiasing: true
            }

            Text {
                id: actionLabel
                anchors.centerIn: parent
                width: parent.width - 16
                horizontalAlignment: Text.AlignHCenter
                text: card.actionTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                font.weight: Font.Medium
                color: "black"
                opacity: actionTap.pressed ? 0.6 : 1
            }

            MouseArea {
                id: actionTap
                anchors.fill: parent
                onClicked: card.action()
            }
        }
    }
}
