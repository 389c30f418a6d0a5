#pragma once
// The main window: "Quillo", 960 x 640, always dark, at most one. Each time it
// is opened anew its content is built anew: a new dashboard view model over
// the process-wide stores, the scene's model downloads and the two links to
// the dictation model (held weakly). Closing the window drops the window and
// its view model; the stores, the model and the downloads stay: a download
// goes on with the window closed, and the next window shows its progress. The content is
// the dashboard view: the onboarding until the permissions are granted and
// the onboarding is finished, then the sidebar and its pages. The open window
// is the activation holder's main window. While the desktop shows no tray
// icon (trayPresence()), the window says so and offers "Quit Quillo", since
// the tray menu's "Quit" cannot be reached. Main thread only; the stores, the
// view's services and the activation holder must outlive the scene.
#include <QObject>
#include <QPointer>

#include <memory>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/MainUIRoute.h"
#include "quillo/async/Clock.h"
#include "quillo/domain/transcribe/ModelDownloadCoordinator.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/models/BuiltinModelInstalling.h"
#include "quillo/shell/TrayPresence.h"

class QQmlEngine;
class QQuickView;

namespace quillo::mainui::dashboard::view {
class DashboardViewState;
}
namespace quillo::orchestrator {
class QuilloModel;
}
namespace quillo::platform {
class PermissionClient;
}

namespace quillo::shell {

class AppActivation;
class SystemMainUIRouter;

class MainWindowScene : public QObject {
    Q_OBJECT
public:
    // The window's object name.
    static constexpr const char *kIdentifier = "quillo-main-window";
    static constexpr const char *kTitle = "Quillo";
    static constexpr int kDefaultWidth = 960;
    static constexpr int kDefaultHeight = 640;
    // The smallest size at which the content still lays out without overlap:
    // the onboarding's two columns (a card's description beside the 320 pt
    // logo column, 48 pt margins) and its three rows between header and
    // footer; the dashboard's sidebar beside a page's rows.
    static constexpr int kMinimumWidth = 840;
    static constexpr int kMinimumHeight = 580;

    // What the dashboard view needs beyond the stores: the permissions its
    // gate and the onboarding probe, the machine's on-device verdict for the
    // onboarding, and the clock of the onboarding and the home page.
    struct ViewServices {
        platform::PermissionClient &permissions;
        app::MLXCompatibilityStatus onDevice;
        async::Clock &clock;
    };

    MainWindowScene(mainui::dashboard::viewmodels::DashboardStores stores, ViewServices services,
                    AppActivation &activation, std::weak_ptr<orchestrator::QuilloModel> model,
                    QObject *parent = nullptr);
    ~MainWindowScene() override;

    // Regular, then the open window fronted, or a new one opened and fronted.
    void open();
    // The installer of the model downloads, in place of the built-in package
    // installer; only before the first open().
    void setModelInstaller(std::unique_ptr<models::BuiltinModelInstalling> installer);
    // The model downloads of every window; made at the first open().
    domain::transcribe::ModelDownloadCoordinator *modelDownloads() const { return m_modelDownloads.get(); }
    // open(), then the route's page: the onboarding face when the dashboard's
    // gate still wants it, the Transcribe page, or the account tab of the
    // Settings page.
    void open(app::MainUIRoute route);
    // Every announcement of `router` opens the window on its route, on a
    // later turn of the main loop. The router must outlive the scene.
    void follow(SystemMainUIRouter &router);
    bool isOpen() const { return m_view != nullptr; }
    // The open window and its view model; null while none is open.
    QQuickView *window() const { return m_view.get(); }
    mainui::dashboard::viewmodels::DashboardViewModel *viewModel() const { return m_viewModel.get(); }
    // The open window's dashboard view state; null while none is open.
    mainui::dashboard::view::DashboardViewState *viewState() const { return m_viewState.get(); }
    // Whether the tray icon shows; its quitRequested() is the window's "Quit Quillo".
    TrayPresence &trayPresence() { return m_trayPresence; }

Q_SIGNALS:
    // A new window was made (not when an open one is fronted).
    void windowOpened();
    // The window closed and its content was dropped.
    void windowClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void drop();

    mainui::dashboard::viewmodels::DashboardStores m_stores;
    ViewServices m_services;
    AppActivation &m_activation;
    std::weak_ptr<orchestrator::QuilloModel> m_model;
    std::unique_ptr<models::BuiltinModelInstalling> m_modelInstaller;
    std::unique_ptr<domain::transcribe::ModelDownloadCoordinator> m_modelDownloads; // over the installer
    TrayPresence m_trayPresence;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<mainui::dashboard::viewmodels::DashboardViewModel> m_viewModel;
    std::unique_ptr<mainui::dashboard::view::DashboardViewState> m_viewState;
    std::unique_ptr<QQuickView> m_view;
};

} // namespace quillo::shell
