import QtQuick

// A labelled settings row: the title, an optional description under it, and
// the caller's control or value pushed to the right end, all centred
// vertically. The row draws nothing else: cards, paddings and dividers belong
// to the tab that places it.
Item {
    id: root
    objectName: "settingsRow"

    property string title: ""
    // Absent (undefined or null) gives a single line; an empty text still
    // lays out the second line.
    property var description: undefined
    readonly property bool hasDescription: description !== undefined && description !== null
    // The control or value at the right end.
    default property alias trailing: trailingSlot.data

    implicitWidth: labels.implicitWidth + 8 + trailingSlot.width
    implicitHeight: Math.max(labels.implicitHeight, trailingSlot.height)

    Column {
        id: labels
        anchors.left: parent.left
        anchors.right: trailingSlot.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1

        Text {
            objectName: "settingsRowTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "#ffffff"
        }
        Text {
            objectName: "settingsRowDescription"
            width: parent.width
            visible: root.hasDescription
            text: root.hasDescription ? String(root.description) : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Qt.rgba(1, 1, 1, 0.31)
        }
    }

    Item {
        id: trailingSlot
        objectName: "settingsRowTrailing"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
