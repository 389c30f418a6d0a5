import QtQuick

// The settings page's About tab.
Item {
    id: root

    // The dashboard model.
    property var viewModel: null

    implicitHeight: 0
}
