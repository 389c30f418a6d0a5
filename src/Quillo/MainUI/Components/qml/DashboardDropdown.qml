// The main window's selection control: the current choice (its icon when an
// option of that label has one, then the caller's text itself) and a chevron
// that turns over while the list is open. A click opens the list below it in
// a window of its own (see DropdownPanelAnchor); a click on the open control,
// a pick, a press anywhere else in Quillo, the application going inactive
// and the control going away close it. A pick writes the option's label into
// the caller's text (`target`'s property `targetProperty`). No keyboard handling.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Components

Item {
    id: control
    objectName: "dashboardDropdown"

    // Each option a map {label, icon}; labels are unique, icon is a short text
    // (for one an emoji flag) or empty.
    required property var options
    property QtObject target
    property string targetProperty
    readonly property string selected: target !== null && targetProperty !== "" ? String(target[targetProperty]) : ""
    property bool isOpen: false
    readonly property bool isHovered: area.containsMouse

    readonly property var selectedItem: {
        for (let i = 0; i < options.length; ++i) {
            if (options[i].label === selected)
                return options[i];
        }
        return null;
    }
    readonly property string selectedIcon: selectedItem && selectedItem.icon ? selectedItem.icon : ""
    readonly property bool isAnimating: chevronSpring.running || plateFade.running
    // The list's window while it is open (for tests).
    readonly property alias panel: anchor.panel

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16

    property color plateColor: Qt.rgba(1, 1, 1, isHovered || isOpen ? 0.06 : 0.03)
    Behavior on plateColor {
        ColorAnimation {
            id: plateFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    DropdownPanelAnchor {
        id: anchor
        anchors.fill: parent
        isPresented: control.isOpen
        options: control.options
        selected: control.selected
        onPicked: label => {
            if (control.target !== null && control.targetProperty !== "")
                control.target[control.targetProperty] = label;
        }
        onDismissRequested: control.isOpen = false
    }

    Rectangle {
        objectName: "dropdownPlate"
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: control.plateColor
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            id: icon
            objectName: "dropdownIcon"
            visible: control.selectedIcon !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: control.selectedIcon
            textFormat: Text.PlainText
            font.pixelSize: 15
        }
        Text {
            id: label
            objectName: "dropdownLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, row.width - chevron.width - (icon.visible ? icon.width + 2 * row.spacing : row.spacing))
            text: control.selected
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "white"
        }
        // The flexible space between the text and the chevron.
        Item {
            width: Math.max(0, row.width - chevron.width - label.width - (icon.visible ? icon.width + 3 * row.spacing : 2 * row.spacing))
            height: 1
        }
        SymbolIcon {
            id: chevron
            objectName: "dropdownChevron"
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            pointSize: 10
            bold: true
            color: Qt.rgba(1, 1, 1, 0.4)
            rotation: control.isOpen ? 180 : 0
            Behavior on rotation {
                SpringAnimation {
                    id: chevronSpring
                    spring: DT.anim.expand.spring
                    damping: DT.anim.expand.damping
                    mass: DT.anim.expand.mass
                    epsilon: 0.05
                }
            }
        }
    }

    MouseArea {
        id: area
        objectName: "dropdownArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        // A press on the open control closes the list as any other press does;
        // the click it completes must not open it again.
        property bool pressClosedList: false
        onPressed: pressClosedList = anchor.takeClosingPress()
        onClicked: {
            if (!pressClosedList)
                control.isOpen = !control.isOpen;
        }
    }
}
