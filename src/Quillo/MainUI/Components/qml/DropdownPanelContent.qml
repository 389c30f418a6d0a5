// The drop-down's list, in its own window: one row per option in order on a
// dark plate (#2C2C2E, 10 pt corners), 6 pt padding, exactly as tall as its
// rows. The window is sized to this view's fitting size (at least the
// control's width).
import QtQml
import QtQuick
import Quillo.MainUI.Components

Item {
    id: panelContent
    objectName: "dropdownList"

    required property DropdownPanelAnchor anchor
    required property var options

    implicitWidth: rowColumn.implicitWidth + 12
    implicitHeight: (options.length > 0 ? rowColumn.implicitHeight : 0) + 12

    Rectangle {
        objectName: "dropdownListPlate"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: Qt.rgba(44 / 255, 44 / 255, 46 / 255, 1)
    }

    Column {
        id: rowColumn
        x: 6
        y: 6
        width: panelContent.width - 12
        spacing: 2

        Repeater {
            model: panelContent.options
            delegate: DropdownOption {
                required property var modelData
                item: modelData
            }
            // Wired here, where the list's own names are in scope.
            onItemAdded: (index, row) => {
                row.width = Qt.binding(() => rowColumn.width);
                // The anchor goes first when the control goes away.
                row.isSelected = Qt.binding(() => panelContent.anchor !== null
                                                  && row.item.label === panelContent.anchor.selected);
                row.clicked.connect(() => {
                    if (panelContent.anchor !== null)
                        panelContent.anchor.pick(row.item.label);
                });
            }
        }
    }
}
