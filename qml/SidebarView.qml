// The main window's sidebar: the logo tile and name, the Home, Transcribe and
// Compose buttons under them and the Settings button at the bottom. The
// selected page is the dashboard model's `selectedNav`; a click writes it.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Sidebar

Rectangle {
    id: sidebar
    objectName: "sidebarView"

    // The dashboard model.
    property var viewModel: null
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
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: "sidebarNav_" + modelData.name
                        title: modelData.title
                        symbol: modelData.symbol
                        isSelected: sidebar.selectedNav === modelData.name
                        onClicked: sidebar.select(modelData.name)
                    }
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }

        SidebarNavButton {
            Layout.fillWidth: true
            objectName: "sidebarNav_" + SidebarCatalog.bottomItem.name
            title: SidebarCatalog.bottomItem.title
            symbol: SidebarCatalog.bottomItem.symbol
            isSelected: sidebar.selectedNav === SidebarCatalog.bottomItem.name
            onClicked: sidebar.select(SidebarCatalog.bottomItem.name)
        }
    }
}
