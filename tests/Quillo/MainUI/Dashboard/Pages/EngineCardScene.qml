// Engine cards in a column on the window's background, one per entry of
// `cards` (the fields of an engine card by name); the expanded content is a
// plain block. Reports each card's tap with its index.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: scene
    objectName: "scene"

    property var cards: []
    // Expands every card, as a page would, without making them again.
    property bool expandAll: false
    signal tapped(int index)

    width: 460
    height: column.implicitHeight + 32
    color: DT.colors.bg

    Column {
        id: column
        x: 16
        y: 16
        width: scene.width - 32
        spacing: 8

        Repeater {
            model: scene.cards

            EngineCard {
                id: card
                required property var modelData
                required property int index

                objectName: "engineCard_" + index
                width: column.width
                engine: modelData.engine ?? "mlx"
                title: modelData.title ?? ""
                descriptionOverride: modelData.descriptionOverride ?? ""
                isSelected: modelData.isSelected ?? false
                isExpanded: scene.expandAll || (modelData.isExpanded ?? false)
                isUnavailable: modelData.isUnavailable ?? false
                statusLabel: modelData.statusLabel ?? ""
                statusTone: modelData.statusTone ?? "neutral"
                isSwitchLocked: modelData.isSwitchLocked ?? false
                onSelected: scene.tapped(card.index)

                Rectangle {
                    objectName: "sampleContent"
                    width: parent ? parent.width : 0
                    height: 28
                    radius: 6
                    color: DT.white(0.06)
                    Text {
                        anchors.centerIn: parent
                        text: "Expanded content"
                        font.pixelSize: 11
                        color: DT.white(0.5)
                    }
                }
            }
        }
    }
}
