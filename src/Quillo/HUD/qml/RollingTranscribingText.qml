// The transcript's last wrapped line in a 16-point strip. When the number of
// wrapped lines changes and the line is a different one, the old line slides
// up and fades while the new one slides in from below; otherwise the line
// changes in place and its characters morph.
import QtQml
import QtQuick
import Quillo.HUD

Item {
    id: rolling

    property string confirmed
    property string provisional
    property bool isShimmering: false

    readonly property alias lineWidth: layout.lineWidth
    readonly property alias lineGeneration: layout.lineGeneration
    readonly property alias lineCount: layout.lineCount
    readonly property alias shownLine: layout.line
    // Which of the two line views is in front.
    property int front: 0

    height: 16
    clip: true

    Text {
        id: fontProbe
        visible: false
        font.pixelSize: 13
        font.weight: Font.Medium
    }

    LiveTranscriptLine {
        id: layout
        confirmed: rolling.confirmed
        provisional: rolling.provisional
        font: fontProbe.font
        onLineGenerationChanged: rolling.roll()
    }

    function roll() {
        const outgoing = rolling.front === 0 ? lineA : lineB;
        const incoming = rolling.front === 0 ? lineB : lineA;
        outgoing.leave();
        rolling.front = 1 - rolling.front;
        incoming.enter();
    }

    TranscriptLineSlot {
        id: lineA
        objectName: "transcriptSlotA"
        width: rolling.width
        isFront: rolling.front === 0
        currentLine: layout.line
        currentConfirmedCount: layout.confirmedCount
        isShimmering: rolling.isShimmering
    }

    TranscriptLineSlot {
        id: lineB
        objectName: "transcriptSlotB"
        width: rolling.width
        opacity: 0
        isFront: rolling.front === 1
        currentLine: layout.line
        currentConfirmedCount: layout.confirmedCount
        isShimmering: rolling.isShimmering
    }
}
