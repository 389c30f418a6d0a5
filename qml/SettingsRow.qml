import QtQuick

// A labelled settings row: the title, an optional description under it, and
// the caller's control or value at the right end.
Item {
    id: root

    property string title: ""
    // Absent (undefined or null) gives a single line; an empty text still
    // lays out the second line.
    property var description: undefined
    // The control or value at the right end.
    default property alias trailing: trailingSlot.data

    implicitHeight: trailingSlot.childrenRect.height

    Item {
        id: trailingSlot
        anchors.right: parent.right
        width: childrenRect.width
        height: childrenRect.height
    }
}
