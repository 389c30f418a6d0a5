// One compose mode in the Compose page's card: its marker (a symbol for a
// built-in mode, a dot in its colour for one of the user's), its name, and at
// the trailing edge the edit and delete buttons (a user's mode, while
// hovered) and the checkmark (the selected mode). A click anywhere else on
// the row selects it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components

Rectangle {
    id: row
    objectName: "composeModeRow"

    // A row of ComposePageModel.rows.
    required property var mode
    readonly property string modeID: mode.id
    readonly property bool isBuiltin: mode.isBuiltin
    readonly property bool isSelected: mode.isSelected
    signal select()
    signal edit()
    signal remove()

    readonly property bool isHovered: hover.hovered
    readonly property bool showsActions: !isBuiltin && isHovered
    readonly property bool isAnimating: fillFade.running

    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: isHovered ? DT.white(0.04) : "transparent"
    Behavior on color {
        ColorAnimation {
            id: fillFade
            duration: DT.anim.hover.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: DT.anim.hover.curve
        }
    }

    HoverHandler {
        id: hover
    }
    PointingHand {}

    // Beneath the content, so that the buttons keep their clicks.
    MouseArea {
        anchors.fill: parent
        onClicked: row.select()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        Item {
            objectName: "composeModeMarker"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 14
            implicitHeight: 14

            SymbolIcon {
                objectName: "composeModeMarkerSymbol"
                anchors.centerIn: parent
                visible: row.isBuiltin
                name: row.mode.markerSymbol
                pointSize: 12
                color: row.mode.markerColor
            }
            Rectangle {
                objectName: "composeModeMarkerDot"
                anchors.centerIn: parent
                visible: !row.isBuiltin
                width: 10
                height: 10
                radius: 5
                color: row.mode.markerColor
            }
        }

        Text {
            id: nameText
            objectName: "composeModeRowName"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: row.mode.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: DT.white(row.isSelected ? 0.87 : 0.5)
        }

        // The buttons overhang the padding rather than make the row taller.
        Row {
            objectName: "composeModeRowActions"
            Layout.alignment: Qt.AlignVCenter
            Layout.maximumHeight: nameText.implicitHeight
            visible: row.showsActions
            spacing: 4

            IconButton {
                objectName: "composeModeEditButton"
                y: (parent.height - height) / 2
                icon: "pencil"
                tint: DT.white(0.4)
                onAction: row.edit()
            }
            IconButton {
                objectName: "composeModeDeleteButton"
                y: (parent.height - height) / 2
                icon: "trash"
                tint: Qt.rgba(1, 59 / 255, 48 / 255, 1)
                onAction: row.remove()
            }
        }

        SymbolIcon {
            objectName: "composeModeCheckmark"
            Layout.alignment: Qt.AlignVCenter
            visible: row.isSelected
            name: "checkmark"
            pointSize: 11
            bold: true
            color: DT.white(0.67)
        }
    }
}
