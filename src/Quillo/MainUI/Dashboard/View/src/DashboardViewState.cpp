#include "quillo/mainui/dashboard/view/DashboardViewState.h"

#include "quillo/mainui/dashboard/view/DashboardGate.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::view {

namespace {

pages::HomePageModel::Dependencies withClock(pages::HomePageModel::Dependencies home, async::Clock &clock)
{
    if (!home.clock)
        home.clock = &clock;
    return home;
}

} // namespace

DashboardViewState::DashboardViewState(viewmodels::DashboardViewModel &dashboard, Dependencies dependencies,
                                       QObject *parent)
    : QObject(parent), m_dashboard(dashboard), m_permissions(dependencies.permissions),
      m_providers(dependencies.providers), m_clock(dependencies.clock), m_onDevice(dependencies.onDevice),
      m_homePageModel(std::make_unique<pages::HomePageModel>(
          dashboard, withClock(std::move(dependencies.home), dependencies.clock)))
{
    // The onboarding face shows from the start.
    m_onboarding = new onboarding::OnboardingViewModel(m_permissions, m_dashboard.settings(), m_providers, m_clock,
                                                       m_onDevice, this);

    connect(&m_dashboard, &viewmodels::DashboardViewModel::selectedNavChanged, this, &DashboardViewState::refreshPage);
    connect(&m_dashboard.hotwordEditorViewModel(), &viewmodels::HotwordEditorViewModel::showHotwordSettingsChanged,
            this, &DashboardViewState::refreshPage);
    connect(&m_dashboard.transcribeSettingsViewModel(),
            &viewmodels::TranscribeSettingsViewModel::showTextReplacementsChanged, this,
            &DashboardViewState::refreshPage);
    // The store notifies only real changes, never the first read.
    connect(&m_dashboard.settings(), &settings::SettingsStore::onboardingCompletedChanged, this, [this] {
        if (m_appeared)
            refreshGate();
    });
    refreshPage();
}

DashboardViewState::~DashboardViewState()
{
    m_clock.cancel(m_microphoneRecheck);
    delete m_onboarding.data();
}

QString DashboardViewState::pageText() const
{
    const auto name = pageName(m_page);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

void DashboardViewState::appeared()
{
    if (m_appeared)
        return;
    m_appeared = true;
    refreshGate();
}

void DashboardViewState::refreshGate()
{
    auto &settings = m_dashboard.settings();
    bool granted = inputPermissionsGranted(m_permissions);
    if (granted) {
        using Verdict = onboarding::MicrophoneGrace::Verdict;
        const bool microphone = m_permissions.microphoneStatus() == audio::MicrophonePermission::Status::authorized;
        const Verdict verdict = m_microphoneGrace.look(microphone, m_clock.now());
        granted = verdict != Verdict::missing;
        if (verdict == Verdict::undecided)
            scheduleMicrophoneRecheck();
    }
    const auto decision = decideGate(granted, settings.onboardingCompleted());
    // The reset notifies, which runs the gate once more; that run finds the
    // flag false, writes nothing and keeps the onboarding.
    if (decision.resetOnboardingCompleted)
        settings.setOnboardingCompleted(false);
    setShowOnboarding(decision.showOnboarding);
}

void DashboardViewState::scheduleMicrophoneRecheck()
{
    if (m_microphoneRecheck != async::kNoTimer)
        return;
    m_microphoneRecheck = m_clock.schedule(onboarding::OnboardingViewModel::kGateInterval, [this] {
        m_microphoneRecheck = async::kNoTimer;
        refreshGate();
    });
}

void DashboardViewState::setShowOnboarding(bool value)
{
    if (value == m_showOnboarding)
        return;
    if (value) {
        // The face's model first, so the face never comes without one.
        m_onboarding = new onboarding::OnboardingViewModel(m_permissions, m_dashboard.settings(), m_providers,
                                                           m_clock, m_onDevice, this);
        Q_EMIT onboardingChanged();
        m_showOnboarding = true;
        Q_EMIT showOnboardingChanged();
        return;
    }
    m_showOnboarding = false;
    Q_EMIT showOnboardingChanged();
    // The face has been taken down (and has stopped its flow); its model goes
    // on a later turn, after the face's own items.
    if (auto *gone = m_onboarding.data()) {
        m_onboarding = nullptr;
        gone->stop();
        gone->deleteLater();
    }
    Q_EMIT onboardingChanged();
}

void DashboardViewState::refreshPage()
{
    const auto page = dashboardPageFor(m_dashboard.selectedNav(),
                                       m_dashboard.hotwordEditorViewModel().showHotwordSettings(),
                                       m_dashboard.transcribeSettingsViewModel().showTextReplacements());
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

} // namespace quillo::mainui::dashboard::view
