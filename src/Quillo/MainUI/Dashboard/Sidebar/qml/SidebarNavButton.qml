// One page button of the sidebar: its symbol and title on a rounded
// background. Selected it is white on a faint fill; otherwise dimmer, and
// brighter on a lighter fill while the pointer is over it (the hover motion).
// Shrinks slightly while pressed; never takes the keyboard focus.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components

ScalePressStyle {
    id: button

    required property string title
    required property string symbol
    property bool isSelected: false

    readonly property real foregroundOpacity: isSelected ? 1 : (isHovered ? 0.7 : 0.375)
    readonly property real backgroundOpacity: isSelected ? 0.078 : (isHovered ? 0.06 : 0)
    property real shownForeground: foregroundOpacity
    property real shownBackground: backgroundOpacity
    Behavior on shownForeground {
        NumberAnimation {
            id: foregroundFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }
    Behavior on shownBackground {
        NumberAnimation {
            id: backgroundFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }
    readonly property bool isFading: foregroundFade.running || backgroundFade.running

    amount: 0.98
    activeFocusOnTab: false
    implicitHeight: 32

    Rectangle {
        objectName: "sidebarNavBackground"
        anchors.fill: parent
        radius: 6
        color: DT.white(button.shownBackground)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8

            SymbolIcon {
                objectName: "sidebarNavSymbol"
                name: button.symbol
                pointSize: 13
                color: DT.white(button.shownForeground)
            }
            Text {
                objectName: "sidebarNavTitle"
                Layout.fillWidth: true
                text: button.title
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: DT.white(button.shownForeground)
            }
        }
    }
}
