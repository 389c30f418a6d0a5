// One cloud engine in the cloud card's list: a selection mark, the engine's
// name and description, the badge of a blocked engine and, when selected, a
// checkmark. A click picks the engine; while a provider switch runs the row
// ignores clicks and keeps the arrow cursor.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages
import Quillo.MainUI.Components

Rectangle {
    id: row

    // One entry of the presenter's cloudProviderRows.
    required property var entry
    readonly property string engine: entry.engine
    readonly property bool isSelected: entry.isSelected
    readonly property bool isUnavailable: entry.isUnavailable

    signal picked()

    objectName: "cloudProviderRow_" + engine
    implicitHeight: Math.max(texts.implicitHeight, 16) + 22
    radius: 8
    antialiasing: true
    color: DT.white(isSelected ? 0.08 : 0.04)
    border.width: 1
    border.color: isSelected ? DT.withOpacity(DT.colors.accent, 0.55) : DT.white(0.08)

    Item {
        id: indicator
        objectName: "providerSelectionIndicator"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16

        Rectangle {
            anchors.fill: parent
            radius: 8
            antialiasing: true
            color: "transparent"
            border.width: 1.5
            border.color: row.isSelected ? DT.colors.accent : DT.white(row.isUnavailable ? 0.2 : 0.4)
        }
        Rectangle {
            objectName: "providerSelectionDot"
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            antialiasing: true
            color: DT.colors.accent
            visible: row.isSelected
        }
    }

    Column {
        id: texts
        anchors.left: indicator.right
        anchors.leftMargin: 8
        anchors.right: trailing.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Text {
            objectName: "providerName"
            width: parent.width
            text: row.entry.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: row.isSelected ? Font.DemiBold : Font.Medium
            color: DT.white(row.isUnavailable ? 0.38 : row.isSelected ? 1.0 : 0.78)
        }
        Text {
            objectName: "providerDescription"
            width: parent.width
            text: row.entry.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 11
            color: DT.white(row.isUnavailable ? 0.24 : 0.4)
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        EngineStatusBadge {
            objectName: "providerStatusBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.entry.badgeLabel !== ""
            text: row.entry.badgeLabel
            tone: row.entry.badgeTone
        }
        SymbolIcon {
            objectName: "providerCheckmark"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.isSelected
            name: "checkmark.circle.fill"
            pointSize: 16
            color: DT.colors.green
        }
    }

    // Takes every click, so that one on a locked row does not reach the card.
    MouseArea {
        objectName: "providerRowArea"
        anchors.fill: parent
        onClicked: {
            if (row.entry.isEnabled)
                row.picked();
        }
        PointingHand {
            enabled: row.entry.isEnabled
        }
    }
}
