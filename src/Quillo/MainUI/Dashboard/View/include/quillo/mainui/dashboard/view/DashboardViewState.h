#pragma once
// What the main window's root view keeps for as long as it lives: which face
// shows (the onboarding or the dashboard; it starts on the onboarding), the
// page beside the sidebar, the home page's model, and the onboarding's model
// while the onboarding shows (made when that face comes, dropped when it
// goes). The gate runs when the view first shows and on every later change of
// onboardingCompleted; a permission revoked while the dashboard shows counts
// at the next run. A microphone found missing (the sound server may not be up
// yet at login) is looked at again each second and counts only once it has
// stayed missing for the grace of MicrophoneGrace; meanwhile the gate treats
// it as granted and resets nothing. Main thread only; the dashboard
// model, the permission client, the provider store and the clock must
// outlive it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/Clock.h"
#include "quillo/mainui/dashboard/pages/HomePageModel.h"
#include "quillo/mainui/dashboard/view/DashboardPage.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/mainui/onboarding/MicrophoneGrace.h"
#include "quillo/mainui/onboarding/OnboardingViewModel.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/settings/ProviderStore.h"

namespace quillo::mainui::dashboard::view {

class DashboardViewState final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(bool showOnboarding READ showOnboarding NOTIFY showOnboardingChanged)
    // pageName() of the page beside the sidebar.
    Q_PROPERTY(QString page READ pageText NOTIFY pageChanged)
    Q_PROPERTY(QObject *dashboard READ dashboardObject CONSTANT)
    Q_PROPERTY(quillo::mainui::dashboard::pages::HomePageModel *homePageModel READ homePageModel CONSTANT)
    // Null while the dashboard face shows.
    Q_PROPERTY(quillo::mainui::onboarding::OnboardingViewModel *onboarding READ onboarding NOTIFY onboardingChanged)

public:
    struct Dependencies {
        platform::PermissionClient &permissions;
        settings::ProviderStore &providers;
        async::Clock &clock;
        // The machine's on-device verdict, for the onboarding's engine step.
        app::MLXCompatibilityStatus onDevice;
        // The home page's update state, formatter and so on; its clock is
        // `clock` when none is given.
        pages::HomePageModel::Dependencies home = {};
    };

    DashboardViewState(viewmodels::DashboardViewModel &dashboard, Dependencies dependencies,
                       QObject *parent = nullptr);
    ~DashboardViewState() override;

    bool showOnboarding() const { return m_showOnboarding; }
    DashboardPage page() const { return m_page; }
    QString pageText() const;
    QObject *dashboardObject() const { return &m_dashboard; }
    viewmodels::DashboardViewModel &dashboard() const { return m_dashboard; }
    pages::HomePageModel *homePageModel() const { return m_homePageModel.get(); }
    onboarding::OnboardingViewModel *onboarding() const { return m_onboarding; }

    // The view is on screen: the first call runs the gate, later ones nothing.
    Q_INVOKABLE void appeared();
    // One look at the permissions and the completed flag.
    void refreshGate();

Q_SIGNALS:
    void showOnboardingChanged();
    void pageChanged();
    void onboardingChanged();

private:
    void setShowOnboarding(bool value);
    void refreshPage();
    void scheduleMicrophoneRecheck();

    viewmodels::DashboardViewModel &m_dashboard;
    platform::PermissionClient &m_permissions;
    settings::ProviderStore &m_providers;
    async::Clock &m_clock;
    app::MLXCompatibilityStatus m_onDevice;
    std::unique_ptr<pages::HomePageModel> m_homePageModel;
    QPointer<onboarding::OnboardingViewModel> m_onboarding;
    bool m_showOnboarding = true;
    bool m_appeared = false;
    onboarding::MicrophoneGrace m_microphoneGrace;
    async::TimerId m_microphoneRecheck = async::kNoTimer;
    DashboardPage m_page = DashboardPage::home;
};

} // namespace quillo::mainui::dashboard::view
