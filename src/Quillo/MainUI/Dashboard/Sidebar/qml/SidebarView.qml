// The main window's sidebar: the logo tile and name, the Home, Transcribe and
// Compose buttons under them and the Settings button at the bottom. The
// selected page is the dashboard model's `selectedNav`; a click writes it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Sidebar

Rectangle {
    id: sidebar
    objectName: "sidebarView"

    // The dashboard model.
    property var viewModel: null
    readonly property var bottomItem: SidebarCatalog.bottomItem
    readonly property string selectedNav: viewModel ? viewModel.selectedNav : "home"

    function select(name: string) {
        if (viewModel)
            viewModel.selectedNav = name;
    }

    implicitWidth: 172
    width: 172
    color: DT.colors.sidebarBg

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 38
        anchors.bottomMargin: 12
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 16

            // Header: not a button.
            RowLayout {
                objectName: "sidebarHeader"
                Layout.margins: 4
                spacing: 8

                Rectangle {
                    implicitWidth: 24
                    implicitHeight: 24
                    radius: 6
                    color: "white"

                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "waveform"
                        pointSize: 11
                        bold: true
                        color: "black"
                    }
                }
                Text {
                    text: "Quillo"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Repeater {
                    model: SidebarCatalog.listItems

                    SidebarNavButton {
                        id: listButton
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: "sidebarNav_" + listButton.modelData.name
                        title: listButton.modelData.title
                        symbol: listButton.modelData.symbol
                        isSelected: sidebar.selectedNav === listButton.modelData.name
                        onClicked: sidebar.select(listButton.modelData.name)
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        SidebarNavButton {
            Layout.fillWidth: true
            objectName: "sidebarNav_" + sidebar.bottomItem.name
            title: sidebar.bottomItem.title
            symbol: sidebar.bottomItem.symbol
            isSelected: sidebar.selectedNav === sidebar.bottomItem.name
            onClicked: sidebar.select(sidebar.bottomItem.name)
        }
    }
}
