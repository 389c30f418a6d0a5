// The text-replacement rules page, a sub-page of Transcribe: the switch of
// the replacement stage, the whole rule text in a monospaced editor (every
// edit is stored at once by the model), and under it, while the text has
// faulty lines, their count and the first of them. It keeps no state of its
// own.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages

Item {
    id: page
    objectName: "textReplacementsPage"

    // The transcription-settings model.
    property var viewModel: null
    readonly property string rules: page.viewModel ? page.viewModel.textReplacementRules : ""
    readonly property alias presenter: validation

    TextReplacementsPagePresenter {
        id: validation
        rules: page.rules
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 12

        SubPageHeader {
            objectName: "textReplacementsHeader"
            Layout.fillWidth: true
            title: "Text Replacement Rules"
            target: page.viewModel
            targetProperty: "textReplacementsEnabled"
            onBack: {
                if (page.viewModel && page.viewModel.showTextReplacements)
                    page.viewModel.showTextReplacements = false;
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Define replacement rules. Changes are saved automatically."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: DT.white(0.4)
        }

        MonospacedEditor {
            objectName: "textReplacementsEditor"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: page.rules
            onEdited: newText => {
                if (page.viewModel)
                    page.viewModel.textReplacementRules = newText;
            }
        }

        PageStatusBar {
            objectName: "textReplacementsValidationBar"
            Layout.fillWidth: true
            visible: validation.hasErrors
            icon: "exclamationmark.triangle"
            tint: DT.colors.red
            countText: validation.errorCountText
            detailText: validation.errorDetailText
        }
    }
}
