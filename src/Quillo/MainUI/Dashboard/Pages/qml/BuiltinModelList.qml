pragma ComponentBehavior: Bound
import QtQuick

// The on-device card's list of built-in model sizes: one model card per
// variant, smallest first, wired to the engine-selection model. Progress,
// failures and the end of a download arrive as changes of its model states.
Column {
    id: root
    objectName: "builtinModelList"

    // The engine-selection model.
    property var engineViewModel: null

    readonly property var variants: ["turbo", "fast", "balanced", "quality"]

    spacing: 4

    Repeater {
        model: root.variants

        ModelCard {
            id: card
            required property string modelData
            // A variant the model has no state for is available.
            readonly property var entry: root.engineViewModel ? root.engineViewModel.modelStates[modelData] : undefined

            objectName: "modelCard_" + modelData
            width: root.width
            variant: modelData
            downloadState: entry ? entry.state : "available"
            progress: entry ? entry.progress : 0
            message: entry ? entry.message : ""
            isActive: root.engineViewModel !== null && root.engineViewModel.activeModel === modelData
            isSwitching: root.engineViewModel !== null && root.engineViewModel.isModelSwitching

            onSelect: root.engineViewModel.selectModel(card.modelData)
            onDownload: root.engineViewModel.startDownload(card.modelData)
            onCancel: root.engineViewModel.cancelDownload(card.modelData)
            onRetry: root.engineViewModel.retryDownload(card.modelData)
        }
    }
}
