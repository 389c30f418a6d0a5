// Seven level bars: the lowest band in the middle, every second band mirrored
// outwards (bands 6, 4, 2, 0, 2, 4, 6). A missing band rests at the minimum
// height; heights follow the spectrum with a 0.08 s ease-out.
import QtQml
import QtQuick
import Quillo.DesignSystem

Row {
    id: bars

    property var spectrum: []
    property real barWidth: 3
    property real barGap: 3
    property real minBarHeight: 4
    property real maxHeight: 20

    readonly property var bands: [6, 4, 2, 0, 2, 4, 6]

    function barHeight(index: int): real {
        const band = bars.bands[index];
        const level = band < bars.spectrum.length ? bars.spectrum[band] : 0;
        return Math.max(bars.minBarHeight, level * bars.maxHeight);
    }

    height: maxHeight
    spacing: barGap
    Accessible.ignored: true

    // The delegate reads the row's sizes by id, which this version of qmllint
    // does not resolve inside a delegate.
    // qmllint disable unqualified
    Repeater {
        model: 7

        Rectangle {
            required property int index

            // Still on its way to the level's height.
            readonly property bool isAnimating: Math.abs(height - bars.barHeight(index)) > 0.001

            objectName: "waveformBar" + index
            anchors.verticalCenter: parent.verticalCenter
            width: bars.barWidth
            height: bars.barHeight(index)
            radius: bars.barWidth * 0.5
            color: DesignTokens.colors.primaryText
            antialiasing: true

            Behavior on height {
                NumberAnimation {
                    duration: 80
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: DesignTokens.easeOut
                }
            }
        }
    }
    // qmllint enable unqualified
}
