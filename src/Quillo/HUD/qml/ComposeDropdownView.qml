// The compose-mode menu: the built-in modes, a separator when the user has
// modes of their own, those modes, a separator and the "Add mode" row, on a
// 220-point black plate with a faint top-lit outline. It reports clicks to its
// menu object and changes nothing itself.
import QtQml
import QtQuick
import Quillo.HUD

Item {
    id: dropdown

    required property ComposeDropdownMenu menu

    FontMetrics {
        id: labelMetrics
        font.pixelSize: 12
        font.weight: Font.Medium
    }
    // 7 points above and below the 14-point mark or the label line.
    readonly property real rowHeight: 14 + Math.max(14, Math.ceil(labelMetrics.height))

    function contentHeight(): real {
        let height = 0;
        const rows = dropdown.menu.rows;
        for (let i = 0; i < rows.length; ++i)
            height += rows[i].kind === "separator" ? 1 : dropdown.rowHeight;
        return height;
    }

    implicitWidth: 220
    implicitHeight: contentHeight() + 12

    // The outline: a vertical gradient showing as a half-point rim around the plate.
    Rectangle {
        anchors.fill: parent
        radius: 16
        antialiasing: true
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.302) }
            GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.102) }
        }
    }
    Rectangle {
        objectName: "dropdownPlate"
        anchors.fill: parent
        anchors.margins: 0.5
        radius: 15.5
        antialiasing: true
        color: "black"
    }

    Column {
        x: 6
        y: 6
        width: parent.width - 12
        spacing: 0

        Repeater {
            model: dropdown.menu.rows

            delegate: Item {
                id: slot
                required property var modelData
                width: 208
                height: modelData.kind === "separator" ? 1 : dropdown.rowHeight

                Rectangle {
                    objectName: "dropdownSeparator"
                    visible: slot.modelData.kind === "separator"
                    x: 4
                    width: parent.width - 8
                    height: 1
                    color: Qt.rgba(1, 1, 1, 16 / 255)
                }

                // The linter of Qt 6.4 does not see ids from inside a Loader's component.
                // qmllint disable unqualified
                Loader {
                    anchors.fill: parent
                    active: slot.modelData.kind === "mode"
                    sourceComponent: ModeRowView {
                        mode: slot.modelData
                        menu: dropdown.menu
                    }
                }

                Loader {
                    anchors.fill: parent
                    active: slot.modelData.kind === "addMode"
                    sourceComponent: AddModeRowView {
                        onTap: dropdown.menu.dismiss()
                    }
                }
                // qmllint enable unqualified
            }
        }
    }
}
