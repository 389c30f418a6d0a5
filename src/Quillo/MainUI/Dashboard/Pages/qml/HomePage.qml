// The dashboard's first page: the header, the update banner while an update
// is on offer, the engine, hotkey and language cards, and the recent
// history. "Clear All" asks first, in the window's own dialog over the page.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Components
import Quillo.MainUI.Dashboard.Pages

Item {
    id: page
    objectName: "homePage"

    required property HomePageModel model
    property bool showClearConfirmation: false
    readonly property bool isAnimating: dialogFade.running

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 20

        PageHeader {
            Layout.fillWidth: true
            title: "Home"
            subtitle: "Overview and quick actions"
        }

        HomeUpdateBanner {
            Layout.fillWidth: true
            visible: page.model.showsUpdateBanner
            subtitle: page.model.updateSubtitle
            onInstall: page.model.installUpdate()
        }

        // Three cards sharing the width equally.
        Row {
            id: cards
            objectName: "homeConfigCards"
            Layout.fillWidth: true
            spacing: 12
            readonly property real cardWidth: (width - 2 * spacing) / 3

            HomeConfigCard {
                objectName: "homeEngineCard"
                width: cards.cardWidth
                value: page.model.engineLabel
                label: "Engine"
            }
            HomeConfigCard {
                objectName: "homeHotkeyCard"
                width: cards.cardWidth
                value: page.model.hotkeyLabel
                label: "Hotkey"
            }
            HomeConfigCard {
                objectName: "homeLanguageCard"
                width: cards.cardWidth
                value: page.model.languageLabel
                label: "Language"
            }
        }

        HomeRecentHistorySection {
            Layout.fillWidth: true
            Layout.fillHeight: true
            rows: page.model.historyRows
            failureMessage: page.model.clearFailureMessage
            onClearAll: page.showClearConfirmation = true
            onCopy: text => page.model.copy(text)
        }
    }

    AlertDialog {
        id: dialog
        anchors.fill: parent
        opacity: page.showClearConfirmation ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation {
                id: dialogFade
                duration: DT.anim.hover.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: DT.anim.hover.curve
            }
        }

        icon: "clock.arrow.circlepath"
        accentColor: Qt.rgba(1, 0.624, 0.039, 1)
        title: "Clear all history?"
        message: page.model.clearConfirmationMessage
        confirmLabel: "Clear All"
        onCancel: page.showClearConfirmation = false
        onConfirm: {
            page.model.clearHistory();
            page.showClearConfirmation = false;
        }
    }
}
