// The greeting pill: the text blinks out and back twice shortly after it
// appears, then stays. A new text starts the blink again; the same text does
// not.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: hello

    property string text
    property bool isBlinkHidden: false

    implicitWidth: 120
    implicitHeight: 44

    Text {
        objectName: "helloText"
        anchors.fill: parent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: hello.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: DesignTokens.withOpacity(DesignTokens.colors.primaryText, 0.92)
        opacity: hello.isBlinkHidden ? 0 : 1
        elide: Text.ElideRight
        maximumLineCount: 1

        Behavior on opacity {
            NumberAnimation {
                duration: hello.isBlinkHidden ? 60 : 80
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DesignTokens.easeInOut
            }
        }
    }

    // After 0.12 s, twice: start fading out (0.06 s), 0.07 s later start fading
    // back in (0.08 s), then 0.14 s of pause; the text blinks out at 0.12 s and
    // 0.33 s. Stopping it leaves the text visible.
    SequentialAnimation {
        id: blink
        PropertyAction { target: hello; property: "isBlinkHidden"; value: false }
        PauseAnimation { duration: 120 }
        SequentialAnimation {
            loops: 2
            PropertyAction { target: hello; property: "isBlinkHidden"; value: true }
            PauseAnimation { duration: 70 }
            PropertyAction { target: hello; property: "isBlinkHidden"; value: false }
            PauseAnimation { duration: 140 }
        }
        onStopped: hello.isBlinkHidden = false
    }

    onTextChanged: blink.restart()
    Component.onCompleted: blink.restart()
}
