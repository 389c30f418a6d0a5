// The Settings page: the header, the bar of the four tabs and the content of
// the open tab, padded 24 pt. The open tab is the dashboard model's
// `settingsTab` (kept in memory while the model lives): a click on a tab
// writes it, and only the open tab's content exists. Nothing scrolls.
pragma ComponentBehavior: Bound

import QtQuick
import Quillo.MainUI.Dashboard.Pages

Item {
    id: page
    objectName: "settingsPage"

    // The dashboard model.
    property var viewModel: null
    readonly property string selectedTab: viewModel ? viewModel.settingsTab : "account"

    Column {
        id: layout
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Column {
            spacing: 2

            Text {
                text: "Settings"
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                text: "Configure application preferences"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.31)
            }
        }

        Item {
            objectName: "settingsTabBar"
            width: layout.width
            height: tabRow.height

            Row {
                id: tabRow
                width: parent.width

                Repeater {
                    model: SettingsTabList.rawValues

                    SettingsTabButton {
                        required property string modelData
                        tab: modelData
                        title: SettingsTabList.title(modelData)
                        width: tabRow.width / 4
                        isSelected: page.selectedTab === modelData
                        onClicked: {
                            if (page.viewModel)
                                page.viewModel.settingsTab = modelData;
                        }
                    }
                }
            }
            Rectangle {
                objectName: "settingsTabBarHairline"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Qt.rgba(1, 1, 1, 0.08)
            }
        }

        Loader {
            id: content
            objectName: "settingsTabContent"

            readonly property url tabFile: {
                switch (page.selectedTab) {
                case "general":
                    return Qt.resolvedUrl("GeneralTab.qml");
                case "advanced":
                    return Qt.resolvedUrl("AdvancedTab.qml");
                case "about":
                    return Qt.resolvedUrl("AboutTab.qml");
                default:
                    return Qt.resolvedUrl("AccountTab.qml");
                }
            }

            // The Loader sizes the tab to itself.
            width: layout.width
            height: layout.height - y
            onTabFileChanged: content.setSource(content.tabFile, {"viewModel": page.viewModel})
            Component.onCompleted: content.setSource(content.tabFile, {"viewModel": page.viewModel})

            // Follows a model handed to the page later.
            Binding {
                target: content.item
                property: "viewModel"
                value: page.viewModel
                when: content.item !== null
            }
        }
    }
}
