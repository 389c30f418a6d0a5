// The Compose page: the compose modes.
import QtQuick

Item {
    id: page
    objectName: "composePage"

    // The dashboard model.
    property var viewModel: null
}
