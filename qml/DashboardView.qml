// The main window's root view: the onboarding until the permissions are
// granted and the onboarding is finished, then the dashboard: the sidebar, a
// hairline divider and the selected page filling the rest, on the window's
// background. The state decides the face and the page; the first showing
// runs its gate.
import QtQuick
import QtQuick.Layouts
import Quillo.DesignSystem
import Quillo.MainUI.Onboarding
import Quillo.MainUI.Dashboard.Sidebar
import Quillo.MainUI.Dashboard.Pages
import Quillo.MainUI.Dashboard.View

Rectangle {
    id: root
    objectName: "dashboardView"

    required property DashboardViewState viewState
    readonly property var dashboard: viewState.dashboard
    readonly property bool showOnboarding: viewState.showOnboarding
    readonly property string page: viewState.page

    color: DT.colors.bg

    Component.onCompleted: viewState.appeared()

    Loader {
        id: face
        objectName: "dashboardFace"
        anchors.fill: parent
        sourceComponent: root.showOnboarding ? onboardingFace : dashboardFace
    }

    Component {
        id: onboardingFace
        OnboardingView {
            flow: root.viewState.onboarding
        }
    }

    Component {
        id: dashboardFace
        RowLayout {
            objectName: "dashboardContent"
            spacing: 0

            SidebarView {
                Layout.fillHeight: true
                viewModel: root.dashboard
            }
            Rectangle {
                objectName: "dashboardDivider"
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: DT.white(0.08)
            }
            Loader {
                objectName: "dashboardPage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: {
                    switch (root.page) {
                    case "transcribe":
                        return transcribePage;
                    case "hotwordSettings":
                        return hotwordPage;
                    case "textReplacements":
                        return textReplacementsPage;
                    case "compose":
                        return composePage;
                    case "settings":
                        return settingsPage;
                    default:
                        return homePage;
                    }
                }
            }
        }
    }

    Component {
        id: homePage
        HomePage {
            model: root.viewState.homePageModel
        }
    }
    Component {
        id: transcribePage
        TranscribePage {
            engineViewModel: root.dashboard.engineSelectionViewModel
            settingsViewModel: root.dashboard.transcribeSettingsViewModel
            hotwordViewModel: root.dashboard.hotwordEditorViewModel
            accountViewModel: root.dashboard.accountViewModel
        }
    }
    Component {
        id: hotwordPage
        HotwordSettingsPageView {
            viewModel: root.dashboard.hotwordEditorViewModel
        }
    }
    Component {
        id: textReplacementsPage
        TextReplacementsPageView {
            viewModel: root.dashboard.transcribeSettingsViewModel
        }
    }
    Component {
        id: composePage
        ComposePageView {
            viewModel: root.dashboard
        }
    }
    Component {
        id: settingsPage
        SettingsPageView {
            viewModel: root.dashboard
        }
    }
}
