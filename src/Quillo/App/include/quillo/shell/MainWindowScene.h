#pragma once
// The main window: "Quillo", 960 x 640, always dark, at most one. Each time it
// is opened anew its content is built anew: a new dashboard view model over
// the process-wide stores, with a new built-in model installer and the two
// links to the dictation model (held weakly). Closing the window drops the
// window and its view model; the stores and the model stay. The content is
// the dashboard view: the onboarding until the permissions are granted and
// the onboarding is finished, then the sidebar and its pages. The open window
// is the activation holder's main window. Main thread only; the stores, the
// view's services and the activation holder must outlive the scene.
#include <QObject>
#include <QPointer>

#include <memory>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/MainUIRoute.h"
#include "quillo/async/Clock.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"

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
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<mainui::dashboard::viewmodels::DashboardViewModel> m_viewModel;
    std::unique_ptr<mainui::dashboard::view::DashboardViewState> m_viewState;
    std::unique_ptr<QQuickView> m_view;
};

} // namespace quillo::shell
