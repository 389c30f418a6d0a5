// The built-in model list over a stand-in engine model that knows only one
// variant's state and records the list's calls.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Rectangle {
    id: scene
    objectName: "scene"

    property var calls: []

    width: 428
    height: list.implicitHeight + 32
    color: DT.colors.bg

    QtObject {
        id: stub
        property var modelStates: ({ "fast": { "state": "installed", "progress": 0, "message": "" } })
        property string activeModel: "quality"
        property bool isModelSwitching: false
        function selectModel(variant: string) { scene.calls = scene.calls.concat(["select " + variant]); }
        function startDownload(variant: string) { scene.calls = scene.calls.concat(["download " + variant]); }
        function cancelDownload(variant: string) { scene.calls = scene.calls.concat(["cancel " + variant]); }
        function retryDownload(variant: string) { scene.calls = scene.calls.concat(["retry " + variant]); }
    }

    BuiltinModelList {
        id: list
        x: 16
        y: 16
        width: scene.width - 32
        engineViewModel: stub
    }
}
