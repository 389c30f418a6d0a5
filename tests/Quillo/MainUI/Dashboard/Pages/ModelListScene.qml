// The on-device engine card, expanded, holding the built-in model list over
// the test's engine-selection model, as the Transcribe page shows it.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: scene
    objectName: "scene"

    required property QtObject engineViewModel

    width: 460
    height: card.implicitHeight + 32
    color: DT.colors.bg

    EngineCard {
        id: card
        x: 16
        y: 16
        width: scene.width - 32
        engine: "mlx"
        // The page shows the models while the on-device engine is chosen.
        isSelected: true
        isExpanded: true
        isSwitchLocked: scene.engineViewModel.isModelSwitching

        BuiltinModelList {
            width: parent ? parent.width : 0
            engineViewModel: scene.engineViewModel
        }
    }
}
