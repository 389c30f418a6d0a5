// A downloading model card's progress: a 4 pt cyan fill on a faint track and,
// below, "<percent>% — <downloaded> MB / <total> MB" in monospaced 10 pt. A
// change of progress moves the fill with the press spring.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Column {
    id: bar
    objectName: "modelProgressBar"

    // The fraction done, normally 0 to 1.
    property real progress: 0
    property int totalMB: 0
    readonly property var content: ModelCardRules.progress(progress, totalMB)
    readonly property int downloadedMB: content.downloadedMB
    readonly property bool isAnimating: fillSpring.running

    spacing: 4

    Item {
        width: bar.width
        height: 4

        Rectangle {
            objectName: "modelProgressTrack"
            anchors.fill: parent
            radius: 2
            antialiasing: true
            color: DT.white(0.12)
        }
        Rectangle {
            objectName: "modelProgressFill"
            height: 4
            width: parent.width * bar.content.fillFraction
            radius: 2
            antialiasing: true
            color: DT.colors.cyan
            Behavior on width {
                SpringAnimation {
                    id: fillSpring
                    spring: DT.anim.press.spring
                    damping: DT.anim.press.damping
                    mass: DT.anim.press.mass
                    epsilon: 0.25
                }
            }
        }
    }

    Text {
        objectName: "modelProgressText"
        text: bar.content.text
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.Medium
        font.family: "monospace"
        color: DT.white(0.5)
    }
}
