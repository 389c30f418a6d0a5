// The live-transcript row: the pulsing dot, a fixed gap, and the last line of
// the transcript, padded on both sides. `rowWidth` is its laid-out width, which
// the island hands to the HUD state so the pill can widen towards it.
import QtQml
import QtQuick

Item {
    id: content

    property bool isActive: true
    property string confirmed
    property string provisional
    property bool isPendingRewrite: false
    property color indicatorColor: "red"
    property real horizontalPadding: 14
    property real dotWidth: 8
    property real gapWidth: 8
    property real maxContentWidth: 340

    readonly property real textMaxWidth: maxContentWidth - 2 * horizontalPadding - dotWidth - gapWidth
    // A transcript that has wrapped needs the whole width; otherwise the row
    // is as wide as its one line.
    readonly property real rowWidth: rolling.lineCount > 1
                                     ? maxContentWidth
                                     : 2 * horizontalPadding + dot.width + gapWidth
                                       + Math.min(rolling.lineWidth, textMaxWidth)

    implicitWidth: rowWidth
    implicitHeight: Math.max(dot.height, rolling.height)
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: "Transcribing"

    PulsingDot {
        objectName: "recordingDot"
        id: dot
        x: content.horizontalPadding
        anchors.verticalCenter: parent.verticalCenter
        isActive: content.isActive
        color: content.indicatorColor
    }

    RollingTranscribingText {
        id: rolling
        objectName: "rollingText"
        x: dot.x + dot.width + content.gapWidth
        anchors.verticalCenter: parent.verticalCenter
        width: content.textMaxWidth
        confirmed: content.confirmed
        provisional: content.provisional
        isShimmering: content.isPendingRewrite
    }
}
