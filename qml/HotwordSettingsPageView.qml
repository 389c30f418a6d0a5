// The hotword page, a sub-page of Transcribe.
import QtQuick

Item {
    id: page
    objectName: "hotwordSettingsPage"

    // The hotword editor model.
    property var viewModel: null
}
