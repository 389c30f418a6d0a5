// One form of the update pill: a row of elements, vertically centred, with
// its own leading and trailing padding. It enters growing and fading in and
// leaves shrinking and fading out; a tappable form runs `tapped` on a click
// anywhere on it that no button takes.
import QtQml
import QtQuick

Item {
    id: form

    property bool shown: false
    property bool tappable: false
    property real leadingPad: 12
    property real trailingPad: 6
    property alias spacing: row.spacing
    default property alias content: row.data

    readonly property real fullWidth: leadingPad + row.implicitWidth + trailingPad
    readonly property bool isAnimating: fade.running || grow.running

    signal tapped()

    width: fullWidth
    height: 36
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.8
    visible: opacity > 0
    enabled: shown

    Behavior on opacity {
        NumberAnimation {
            id: fade
            duration: 220
            easing.type: Easing.InOutQuad
        }
    }
    Behavior on scale {
        NumberAnimation {
            id: grow
            duration: 220
            easing.type: Easing.OutQuad
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: form.tappable
        cursorShape: form.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: form.tapped()
    }

    Row {
        id: row
        x: form.leadingPad
        height: parent.height
    }
}
