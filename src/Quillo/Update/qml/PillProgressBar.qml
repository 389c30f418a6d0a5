// The download's small bar: a 64 by 4 track with a green fill at least 2
// wide, which slides to a new fraction over 0.3 s.
import QtQml
import QtQuick
import Quillo.Update

Item {
    id: bar

    property real progress: 0

    readonly property real fillWidth: Math.max(bar.progress * 64, 2)
    readonly property bool isAnimating: fillSlide.running

    implicitWidth: 64
    implicitHeight: 4

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: PillTokens.trackBg
        antialiasing: true
    }

    Rectangle {
        objectName: "pillProgressFill"
        width: bar.fillWidth
        height: 4
        radius: 2
        color: PillTokens.green
        antialiasing: true

        Behavior on width {
            NumberAnimation {
                id: fillSlide
                duration: 300
                easing.type: Easing.Linear
            }
        }
    }
}
