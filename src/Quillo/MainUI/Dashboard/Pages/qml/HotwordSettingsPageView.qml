// The hotword page, a sub-page of Transcribe: the hotword correction switch,
// the compose-mode switch, the selected group's terms in a monospaced editor
// (one per line; the model saves them itself), the prompt budget of those
// terms while there are any, and Import and Export through the clipboard.
// Each time the page comes into view it reloads the model from the hotword
// file and shows the current values meanwhile. It keeps no state of its own.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Item {
    id: page
    objectName: "hotwordSettingsPage"

    // The hotword editor model.
    property var viewModel: null
    readonly property alias presenter: hotwordPresenter
    readonly property string budgetMessage: page.viewModel ? page.viewModel.hotwordBudgetMessage : ""
    readonly property color budgetBarColor: {
        if (page.viewModel && page.viewModel.hotwordBudgetTruncated)
            return DT.colors.red;
        if (page.viewModel && page.viewModel.hotwordBudgetNearLimit)
            return DT.colors.amber;
        return DT.colors.accent;
    }

    function reloadFromFile() {
        if (page.viewModel)
            page.viewModel.reload();
    }

    Component.onCompleted: {
        if (page.visible)
            page.reloadFromFile();
    }
    onVisibleChanged: {
        if (page.visible)
            page.reloadFromFile();
    }
    onViewModelChanged: {
        if (page.visible)
            page.reloadFromFile();
    }

    HotwordPagePresenter {
        id: hotwordPresenter
        viewModel: page.viewModel
    }

    component HotwordActionButton: Rectangle {
        id: button

        property string icon
        property string label

        signal activated()

        implicitWidth: buttonLabel.implicitWidth + 24
        implicitHeight: buttonLabel.implicitHeight + 12
        radius: 6
        antialiasing: true
        color: DT.white(0.04)

        Row {
            id: buttonLabel
            anchors.centerIn: parent
            spacing: 6

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.icon
                pointSize: 11
                color: DT.white(0.45)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: DT.white(0.45)
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: button.activated()
        }
        PointingHand {}
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 12

        SubPageHeader {
            objectName: "hotwordHeader"
            Layout.fillWidth: true
            title: "Hotword Correction"
            target: page.viewModel
            targetProperty: "hotwordCorrectionEnabled"
            onBack: {
                if (page.viewModel)
                    page.viewModel.showHotwordSettings = false;
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Add terms the speech engine should recognize exactly (brand names, jargon, proper nouns). One term per line."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: DT.white(0.4)
        }

        Rectangle {
            objectName: "hotwordComposeModeCard"
            Layout.fillWidth: true
            implicitHeight: composeRow.implicitHeight + 24
            radius: 10
            antialiasing: true
            color: DT.white(0.03)
            border.width: 1
            border.color: DT.white(0.06)

            Item {
                id: composeRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 12
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: Math.max(composeTexts.implicitHeight, composeToggle.implicitHeight)

                Column {
                    id: composeTexts
                    anchors.left: parent.left
                    anchors.right: composeToggle.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2

                    Text {
                        width: parent.width
                        text: "Disable hotwords in Compose mode"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: "white"
                    }
                    Text {
                        width: parent.width
                        text: "Compose mode skips ASR hotwords. Transcribe mode still uses them."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: DT.white(0.4)
                    }
                }
                DashboardToggle {
                    id: composeToggle
                    objectName: "hotwordComposeModeToggle"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    target: page.viewModel
                    targetProperty: "disableHotwordsInComposeMode"
                }
            }
        }

        MonospacedEditor {
            objectName: "hotwordEditor"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: page.viewModel ? page.viewModel.hotwordLines : ""
            onEdited: newText => {
                if (page.viewModel)
                    page.viewModel.hotwordLines = newText;
            }
        }

        PageStatusBar {
            objectName: "hotwordBudgetBar"
            Layout.fillWidth: true
            visible: page.budgetMessage !== ""
            icon: "gauge.medium"
            tint: page.budgetBarColor
            countText: hotwordPresenter.termCountLabel
            detailText: page.budgetMessage
        }

        Row {
            objectName: "hotwordActionRow"
            Layout.alignment: Qt.AlignRight
            spacing: 12

            HotwordActionButton {
                objectName: "hotwordImportButton"
                icon: "square.and.arrow.down"
                label: "Import"
                onActivated: hotwordPresenter.importFromClipboard()
            }
            HotwordActionButton {
                objectName: "hotwordExportButton"
                icon: "square.and.arrow.up"
                label: "Export"
                onActivated: hotwordPresenter.exportToClipboard()
            }
        }
    }
}
