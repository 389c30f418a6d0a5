// The text-replacement rules page, a sub-page of Transcribe.
import QtQuick

Item {
    id: page
    objectName: "textReplacementsPage"

    // The transcription-settings model.
    property var viewModel: null
}
