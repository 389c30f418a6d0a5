// The update panel's root view: the pill centred in the panel; the rest of
// the panel is transparent.
import QtQml
import QtQuick
import Quillo.Update

Item {
    id: root
    objectName: "updatePillRoot"

    required property UpdatePillModel pill

    UpdatePillView {
        objectName: "updatePill"
        anchors.centerIn: parent
        pill: root.pill
    }
}
