// The body of a permissions prompt: its own header line and one row per
// permission listed in the message.
import QtQml
import QtQuick
import Quillo.DesignSystem
import Quillo.HUD

Column {
    id: content

    property string message

    spacing: 8

    Row {
        width: content.width
        spacing: 8

        SymbolIcon {
            id: infoIcon
            y: 1
            name: "info.circle.fill"
            pointSize: 13
            color: DesignTokens.colors.secondaryText
        }

        Text {
            width: parent.width - infoIcon.width - parent.spacing
            text: "Permissions required to use Quillo:"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.92)
        }
    }

    Column {
        objectName: "permissionList"
        leftPadding: 22
        spacing: 4

        Repeater {
            model: HUDLayout.permissionItems(content.message)

            PermissionItemView {
                required property var modelData
                objectName: "permissionItem"
                title: modelData.title
                isGranted: modelData.isGranted
            }
        }
    }
}
