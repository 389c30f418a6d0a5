// The main window's flat slider: a bar filled from the left in the accent
// colour by the share of lower...upper that the caller's value (`target`'s
// property `targetProperty`) has reached. A press or drag anywhere on the bar
// writes the value under the pointer on every movement, unrounded; past an end
// it writes that bound. No knob, ticks or text.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: slider
    objectName: "dashboardSlider"

    property QtObject target
    property string targetProperty
    readonly property real value: target !== null && targetProperty !== "" ? Number(target[targetProperty]) : lower
    required property real lower
    required property real upper
    property real trackHeight: 6
    property real trackRadius: 3

    implicitWidth: 200
    implicitHeight: trackHeight
    height: trackHeight

    Rectangle {
        objectName: "sliderTrack"
        anchors.fill: parent
        radius: slider.trackRadius
        antialiasing: true
        color: Qt.rgba(1, 1, 1, 0.08)
    }

    Rectangle {
        objectName: "sliderFill"
        height: parent.height
        width: DashboardControls.sliderFillWidth(slider.value, slider.lower, slider.upper, slider.width)
        radius: slider.trackRadius
        antialiasing: true
        color: DT.colors.accent
    }

    MouseArea {
        objectName: "sliderArea"
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        cursorShape: Qt.PointingHandCursor

        function write(x: real) {
            if (slider.target !== null && slider.targetProperty !== "")
                slider.target[slider.targetProperty] = DashboardControls.sliderValue(x, slider.width, slider.lower,
                                                                                     slider.upper);
        }
        onPressed: mouse => write(mouse.x)
        onPositionChanged: mouse => {
            if (pressed)
                write(mouse.x);
        }
    }
}
