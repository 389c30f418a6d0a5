// A light band that sweeps over the glyphs of `sourceItem` from the trailing
// to the leading side every `duration` ms while active. The band is 2 x
// max(0.48 x width, 18) wide, clear - white at 0.72 - clear, and lights only
// the glyphs (it is masked by them); inactive, there is no overlay.
import QtQml
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: shimmer

    property bool isActive: false
    property int duration: 1200
    property Item sourceItem
    // 1: the band lies just beyond the trailing edge; 0: beyond the leading edge.
    property real phase: 1

    readonly property real bandWidth: 2 * Math.max(0.48 * Math.max(1, width), 18)

    visible: isActive
    enabled: false

    onIsActiveChanged: {
        sweep.stop();
        shimmer.phase = 1;
        if (shimmer.isActive)
            sweep.start();
    }
    Component.onCompleted: {
        if (shimmer.isActive)
            sweep.start();
    }

    NumberAnimation {
        id: sweep
        target: shimmer
        property: "phase"
        from: 1
        to: 0
        duration: shimmer.duration
        loops: Animation.Infinite
    }

    Item {
        id: band
        anchors.fill: parent
        visible: false

        Rectangle {
            x: (Math.max(1, shimmer.width) + shimmer.bandWidth) * shimmer.phase - shimmer.bandWidth
            width: shimmer.bandWidth
            height: Math.max(1, shimmer.height)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.72) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }

    OpacityMask {
        objectName: "shimmerBand"
        anchors.fill: parent
        source: band
        maskSource: shimmer.sourceItem
        visible: shimmer.isActive && shimmer.sourceItem !== null
    }
}
