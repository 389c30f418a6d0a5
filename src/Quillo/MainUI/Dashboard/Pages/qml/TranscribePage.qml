// The dashboard's Transcribe page: the engine cards, the recognition
// language, the live text island, and the text-processing options with the
// rows that open the text-replacement and hotword pages. It keeps no state of
// its own; everything is read from and written to the four models.
import QtQuick
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Pages
import Quillo.MainUI.Components

Flickable {
    id: page
    objectName: "transcribePage"

    property var engineViewModel: null
    property var settingsViewModel: null
    property var hotwordViewModel: null
    property var accountViewModel: null
    readonly property alias presenter: pagePresenter

    clip: true
    contentWidth: width
    contentHeight: content.implicitHeight + 40
    boundsBehavior: Flickable.StopAtBounds

    TranscribePagePresenter {
        id: pagePresenter
        engineViewModel: page.engineViewModel
        accountViewModel: page.accountViewModel
        settingsViewModel: page.settingsViewModel
    }

    Column {
        id: content
        x: 24
        y: 20
        width: page.width - 48
        spacing: 16

        Text {
            objectName: "transcribeTitle"
            text: "Transcribe"
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: "white"
        }

        TranscribeEngineSection {
            width: content.width
            presenter: pagePresenter
            engineViewModel: page.engineViewModel
        }

        Column {
            width: content.width
            spacing: 4
            SectionLabel {
                text: "LANGUAGE"
            }
            DashboardDropdown {
                objectName: "languageDropdown"
                width: parent.width
                options: pagePresenter.languages
                target: page.settingsViewModel
                targetProperty: "selectedLanguage"
            }
        }

        Column {
            width: content.width
            spacing: 8
            SectionLabel {
                text: "DISPLAY"
            }
            TranscribeSectionToggleRow {
                objectName: "streamingHUDRow"
                width: parent.width
                title: "Live Text Island"
                subtitle: "Stream transcribed text in the Dynamic Island"
                target: page.settingsViewModel
                targetProperty: "streamingHUDEnabled"
            }
        }

        Column {
            width: content.width
            spacing: 8
            SectionLabel {
                text: "TEXT PROCESSING"
            }
            TranscribeSectionNavigationRow {
                objectName: "textReplacementsRow"
                width: parent.width
                title: "Text Replacements"
                subtitle: "Custom text replacement rules"
                trailingText: pagePresenter.ruleCountCaption
                onActivated: {
                    if (page.settingsViewModel)
                        page.settingsViewModel.showTextReplacements = true;
                }
            }
            Column {
                objectName: "numberFormattingRow"
                width: parent.width
                spacing: 4
                TranscribeSectionToggleRow {
                    objectName: "numberFormattingTopRow"
                    width: parent.width
                    title: "Number Formatting"
                    subtitle: pagePresenter.numberFormattingSubtitle
                    subtitleColor: pagePresenter.numberFormattingSubtitleIsWarning ? DT.colors.red : DT.white(0.4)
                    target: page.settingsViewModel
                    targetProperty: "numberFormattingEnabled"
                }
                Text {
                    objectName: "numberFormattingReason"
                    width: parent.width
                    readonly property string reason: page.settingsViewModel
                                                     ? page.settingsViewModel.numberFormattingUnavailableReason : ""
                    visible: reason !== ""
                    text: reason
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 10
                    color: DT.white(0.3)
                }
            }
            TranscribeSectionNavigationRow {
                objectName: "hotwordCorrectionRow"
                width: parent.width
                title: "Hotword Correction"
                subtitle: "Bias transcription toward your custom terms"
                trailingText: pagePresenter.hotwordCorrectionStateText(page.hotwordViewModel
                                                                   ? page.hotwordViewModel.hotwordCorrectionEnabled
                                                                   : false)
                onActivated: {
                    if (page.hotwordViewModel)
                        page.hotwordViewModel.showHotwordSettings = true;
                }
            }
        }
    }
}
