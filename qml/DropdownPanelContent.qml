// The drop-down's list, in its own window: one row per option in order on a
// dark plate (#2C2C2E, 10 pt corners), 6 pt padding, exactly as tall as its
// rows. The window is sized to this view's fitting size (at least the
// control's width).
import QtQuick
import Quillo.MainUI.Components

Item {
    id: list
    objectName: "dropdownList"

    required property DropdownPanelAnchor anchor
    required property var options

    implicitWidth: column.implicitWidth + 12
    implicitHeight: (options.length > 0 ? column.implicitHeight : 0) + 12

    Rectangle {
        objectName: "dropdownListPlate"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: Qt.rgba(44 / 255, 44 / 255, 46 / 255, 1)
    }

    Column {
        id: column
        x: 6
        y: 6
        width: list.width - 12
        spacing: 2

        Repeater {
            model: list.options
            delegate: DropdownOption {
                required property var modelData
                width: column.width
                item: modelData
                // The anchor goes first when the control goes away.
                isSelected: list.anchor !== null && modelData.label === list.anchor.selected
                onClicked: {
                    if (list.anchor !== null)
                        list.anchor.pick(modelData.label);
                }
            }
        }
    }
}
