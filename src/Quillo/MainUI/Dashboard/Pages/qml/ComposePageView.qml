// The Compose page: the compose modes in the store's order in one card, the
// selected one checked; a click selects a mode, a user's mode can be edited
// or deleted from its hovered row, and "Add mode" opens the editor. The
// editor opens as a modal sheet over the whole window, made afresh on every
// opening and closed by saving or cancelling. Every change goes straight to
// the store.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Item {
    id: page
    objectName: "composePage"

    // The dashboard model.
    property var viewModel: null

    // The mode whose edit sheet is open (a row of the model), or null.
    property var editingMode: null
    property bool isAddingMode: false
    // The sheet on screen, or null.
    property ComposeModeSheet sheet: null

    readonly property ComposePageModel model: modes

    ComposePageModel {
        id: modes
        dashboard: page.viewModel
    }

    function openEditSheet(mode: var) {
        if (page.sheet)
            return;
        page.editingMode = mode;
        page.sheet = page.makeSheet(mode);
    }
    function openAddSheet() {
        if (page.sheet)
            return;
        page.isAddingMode = true;
        page.sheet = page.makeSheet(null);
    }
    function makeSheet(mode: var): ComposeModeSheet {
        // Over the window's whole content, so that it covers the sidebar too.
        const host = page.Window.contentItem ? page.Window.contentItem : page;
        return sheetComponent.createObject(host, {mode: mode}) as ComposeModeSheet;
    }
    function closeSheet() {
        page.editingMode = null;
        page.isAddingMode = false;
        if (page.sheet) {
            page.sheet.destroy();
            page.sheet = null;
        }
    }

    Component.onDestruction: {
        if (page.sheet)
            page.sheet.destroy();
    }

    Component {
        id: sheetComponent

        ComposeModeSheet {
            anchors.fill: parent
            z: 1000
            onSave: (name, systemPrompt, colorHex) => {
                if (page.editingMode)
                    modes.updateMode(page.editingMode.id, name, systemPrompt, colorHex);
                else
                    modes.addMode(name, systemPrompt, colorHex);
                page.closeSheet();
            }
            onCancel: page.closeSheet()
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 20

        PageHeader {
            Layout.fillWidth: true
            title: "Compose"
            subtitle: "AI-powered text rewriting modes"
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 16

            SectionLabel {
                text: "MODES"
            }

            Rectangle {
                objectName: "composeModeCard"
                Layout.fillWidth: true
                implicitHeight: cardContent.implicitHeight
                radius: 12
                color: DT.white(0.03)
                border.width: 1
                border.color: DT.white(0.06)

                Column {
                    id: cardContent
                    width: parent.width

                    // By count, so that a change of the selection or of a
                    // mode's texts keeps the rows (and their hover) in place.
                    Repeater {
                        model: modes.rows.length

                        ComposeModeRow {
                            required property int index
                            width: cardContent.width
                            mode: modes.rows[index]
                            onSelect: modes.select(mode.id)
                            onEdit: page.openEditSheet(mode)
                            onRemove: modes.deleteMode(mode.id)
                        }
                    }

                    Item {
                        width: cardContent.width
                        height: 1

                        Rectangle {
                            objectName: "composeModeDivider"
                            x: 12
                            width: parent.width - 24
                            height: 1
                            color: DT.white(0.06)
                        }
                    }

                    Item {
                        id: addButton
                        objectName: "composeAddModeButton"
                        width: cardContent.width
                        height: addRow.implicitHeight + 20

                        Row {
                            id: addRow
                            x: 12
                            y: 10
                            spacing: 8

                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "plus"
                                pointSize: 12
                                color: DT.white(0.25)
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Add mode"
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: DT.white(0.31)
                            }
                        }
                        PointingHand {}
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.openAddSheet()
                        }
                    }
                }
            }

            Text {
                objectName: "composeHint"
                Layout.fillWidth: true
                text: "Select a mode to change how Compose processes your voice input.\nDouble-tap your hotkey to activate Compose."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: DT.white(0.15)
                lineHeightMode: Text.FixedHeight
                lineHeight: hintMetrics.height + 3

                FontMetrics {
                    id: hintMetrics
                    font.pixelSize: 11
                }
            }
        }
    }
}
