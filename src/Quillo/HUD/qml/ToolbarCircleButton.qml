// A round toolbar button: a white symbol centred on a circle of `size`, both
// brightening while the pointer is over it (0.18 s ease-in-out). Opacities
// are given as [hovered, at rest]. Emits `tapped` on a click.
import QtQml
import QtQuick
import Quillo.DesignSystem

Item {
    id: button

    property real size: 34
    property string symbol
    property real symbolSize: 14
    property bool bold: false
    property var symbolOpacity: [0.75, 0.5]
    property var fillOpacity: [0.08, 0]
    readonly property bool hovered: area.containsMouse

    signal tapped()

    property real hoverAmount: hovered ? 1 : 0
    Behavior on hoverAmount {
        NumberAnimation {
            duration: DesignTokens.animation.easeQuick.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DesignTokens.animation.easeQuick.curve
        }
    }
    function mix(pair: var): real {
        return pair[1] + (pair[0] - pair[1]) * button.hoverAmount;
    }

    width: size
    height: size

    Rectangle {
        objectName: "circle"
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: Qt.rgba(1, 1, 1, button.mix(button.fillOpacity))
    }

    SymbolIcon {
        objectName: "symbol"
        anchors.centerIn: parent
        name: button.symbol
        pointSize: button.symbolSize
        bold: button.bold
        color: Qt.rgba(1, 1, 1, button.mix(button.symbolOpacity))
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.tapped()
    }
}
