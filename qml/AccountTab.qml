import QtQuick

// The settings page's Account tab.
Item {
    id: root

    // The dashboard model.
    property var viewModel: null

    implicitHeight: 0
}
