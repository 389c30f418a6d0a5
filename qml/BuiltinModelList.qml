import QtQuick

// The on-device card's list of built-in model sizes.
Column {
    id: root

    // The engine-selection model.
    property var engineViewModel: null

    spacing: 8
}
