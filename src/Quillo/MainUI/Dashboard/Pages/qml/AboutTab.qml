// The settings page's About tab: the application's icon, name, version and
// tagline; the "Updates" row, whose action follows the update's phase; and
// three links that open in the user's browser.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Item {
    id: root
    objectName: "aboutTab"

    // The dashboard model.
    property var viewModel: null
    // What the tab shows and does; its own over the update manager unless
    // one is handed in.
    property AboutTabModel model: AboutTabModel {}

    readonly property color updateGreen: Qt.rgba(52 / 255, 199 / 255, 89 / 255, 1)

    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        // Header, centred across the full width.
        Item {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 16

        ColumnLayout {
            id: header
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            spacing: 8

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 40
                implicitHeight: 40
                radius: 10
                color: "white"

                SymbolIcon {
                    anchors.centerIn: parent
                    name: "waveform"
                    pointSize: 20
                    bold: true
                    color: DT.colors.bg
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 2

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Quillo"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.bold: true
                    color: "white"
                }
                Text {
                    objectName: "aboutVersion"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Version " + (root.model ? root.model.version : "dev")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: DT.white(0.31)
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Voice input that just works."
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.italic: true
                color: DT.white(0.25)
            }
        }
        }

        // Information.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            SectionLabel {
                text: "INFORMATION"
            }
            SettingsRow {
                objectName: "aboutUpdatesRow"
                Layout.fillWidth: true
                title: "Updates"

                Item {
                    id: updatesAction
                    readonly property bool installs: root.model !== null && root.model.updateAction === "install"
                    readonly property bool unavailable: root.model !== null
                                                        && root.model.updateAction === "unavailable"
                    readonly property Item shown: installs ? availableRow : (unavailable ? notConfigured : checkButton)
                    implicitWidth: shown.implicitWidth
                    implicitHeight: shown.implicitHeight
                    width: implicitWidth
                    height: implicitHeight

                    RowLayout {
                        id: availableRow
                        visible: updatesAction.installs
                        anchors.right: parent.right
                        spacing: 10

                        Text {
                            objectName: "aboutUpdateAvailable"
                            text: root.model ? root.model.availableText : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: root.updateGreen
                        }
                        Rectangle {
                            objectName: "aboutUpdateButton"
                            implicitWidth: updateLabel.implicitWidth + 20
                            implicitHeight: 22
                            radius: 6
                            color: root.updateGreen
                            activeFocusOnTab: false

                            Text {
                                id: updateLabel
                                anchors.centerIn: parent
                                text: "Update"
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                color: "black"
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.model.installUpdate()
                            }
                        }
                    }
                    GhostTextButton {
                        id: checkButton
                        objectName: "aboutCheckForUpdates"
                        visible: !updatesAction.installs && !updatesAction.unavailable
                        anchors.right: parent.right
                        text: "Check for updates"
                        tint: DT.colors.accent
                        onClicked: root.model.checkForUpdates()
                    }
                    // No updater runs in this copy: nothing to check.
                    Text {
                        id: notConfigured
                        objectName: "aboutUpdatesNotConfigured"
                        visible: updatesAction.unavailable
                        anchors.right: parent.right
                        text: root.model ? root.model.availableText : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: DT.white(0.4)
                    }
                }
            }
        }

        // Links.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            SectionLabel {
                text: "LINKS"
            }
            AboutLinkRow {
                objectName: "aboutLinkRepository"
                Layout.fillWidth: true
                iconName: "chevron.left.forwardslash.chevron.right"
                label: "GitHub Repository"
                onOpen: root.model.openLink(root.model.repositoryAddress)
            }
            AboutLinkRow {
                objectName: "aboutLinkWebsite"
                Layout.fillWidth: true
                iconName: "globe"
                label: "Website"
                onOpen: root.model.openLink(root.model.websiteAddress)
            }
            AboutLinkRow {
                objectName: "aboutLinkDocumentation"
                Layout.fillWidth: true
                iconName: "doc.text"
                label: "Documentation"
                onOpen: root.model.openLink(root.model.websiteAddress)
            }
        }
    }
}
