// The dashboard face of the main window: the sidebar, a 1 pt divider of
// white at 0.08 and the page of the selected item filling the rest. The
// hotword and text-replacement pages stand in for Transcribe while their
// flags are set; only the page on screen exists.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Dashboard.Sidebar
import Quillo.MainUI.Dashboard.View

RowLayout {
    id: face
    objectName: "dashboardContent"

    required property DashboardViewState viewState
    readonly property var dashboard: viewState.dashboard

    spacing: 0

    SidebarView {
        Layout.fillHeight: true
        viewModel: face.dashboard
    }

    Rectangle {
        objectName: "dashboardDivider"
        Layout.preferredWidth: 1
        Layout.fillHeight: true
        color: DT.white(0.08)
    }

    Loader {
        id: page
        objectName: "dashboardPage"
        Layout.fillWidth: true
        Layout.fillHeight: true

        function show() {
            const pages = "qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/";
            const dashboard = face.dashboard;
            switch (face.viewState.page) {
            case "transcribe":
                page.setSource(pages + "TranscribePage.qml", {
                    "engineViewModel": dashboard.engineSelectionViewModel,
                    "settingsViewModel": dashboard.transcribeSettingsViewModel,
                    "hotwordViewModel": dashboard.hotwordEditorViewModel,
                    "accountViewModel": dashboard.accountViewModel
                });
                break;
            case "hotwordSettings":
                page.setSource(pages + "HotwordSettingsPageView.qml", {"viewModel": dashboard.hotwordEditorViewModel});
                break;
            case "textReplacements":
                page.setSource(pages + "TextReplacementsPageView.qml",
                               {"viewModel": dashboard.transcribeSettingsViewModel});
                break;
            case "compose":
                page.setSource(pages + "ComposePageView.qml", {"viewModel": dashboard});
                break;
            case "settings":
                page.setSource(pages + "SettingsPageView.qml", {"viewModel": dashboard});
                break;
            default:
                page.setSource(pages + "HomePage.qml", {"model": face.viewState.homePageModel});
                break;
            }
        }

        Component.onCompleted: page.show()

        Connections {
            target: face.viewState
            function onPageChanged() {
                page.show();
            }
        }
    }
}
