// Keeping the cloud-token refresh loop running exactly while something needs
// a token: the sign-in state and the provider selections are watched, the loop
// is started, restarted or stopped, the cached tokens are cleared when the
// user signs out, and an immediate refresh is asked for when the picture
// changed. Nothing here runs without an account (no sign-in or token store).
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/core/Logger.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

std::string_view QuilloModel::cloudTokenAuthModeName(CloudTokenAuthMode mode)
{
    switch (mode) {
    case CloudTokenAuthMode::anonymous:
        return "anonymous";
    case CloudTokenAuthMode::signedIn:
        return "signedIn";
    }
    return "anonymous";
}

void QuilloModel::startCloudTokenObservation()
{
    HeldTask held;
    held.task = [](std::weak_ptr<QuilloModel> weak) -> QCoro::Task<> {
        if (auto model = weak.lock()) {
            model->observeCloudTokenTriggers();
            model->syncCloudTokenLifecycle();
        }
        co_return;
    }(weakSelf());
    replaceCloudTokenObservationTask(std::move(held));
}

void QuilloModel::disconnectCloudTokenTriggers()
{
    for (const auto &connection : m_cloudTokenTriggers)
        QObject::disconnect(connection);
    m_cloudTokenTriggers.clear();
}

void QuilloModel::observeCloudTokenTriggers()
{
    disconnectCloudTokenTriggers();
    auto *authStore = m_env.authStore;
    if (!authStore || !m_env.cloudTokenStore)
        return;
    // The first change of any of the four fires once: a signal already queued
    // for this arming when it fired finds it spent.
    auto armed = std::make_shared<bool>(true);
    const auto fired = [this, armed] {
        if (!*armed)
            return;
        *armed = false;
        QuilloModel &self = *this;
        self.disconnectCloudTokenTriggers();
        self.m_tasks.start([weak = self.weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            auto model = weak.lock();
            if (!model)
                co_return;
            model->syncCloudTokenLifecycle();
            model->observeCloudTokenTriggers();
            // A change between the signal and the re-arm is picked up here.
            model->syncCloudTokenLifecycle();
        });
    };
    // Queued: the synchronisation runs on a later turn, after the store that
    // changed has finished its own work.
    m_cloudTokenTriggers.push_back(
        QObject::connect(authStore, &auth::AuthStore::stateChanged, this, fired, Qt::QueuedConnection));
    m_cloudTokenTriggers.push_back(QObject::connect(&m_settings, &settings::SettingsStore::transcribeProviderIdChanged,
                                                    this, fired, Qt::QueuedConnection));
    m_cloudTokenTriggers.push_back(QObject::connect(&m_settings, &settings::SettingsStore::chatProviderIdChanged, this,
                                                    fired, Qt::QueuedConnection));
    m_cloudTokenTriggers.push_back(QObject::connect(&m_providerStore, &settings::ProviderStore::providersChanged,
                                                    this, fired, Qt::QueuedConnection));
}

void QuilloModel::syncCloudTokenLifecycle()
{
    auto *authStore = m_env.authStore;
    auto *tokenStore = m_env.cloudTokenStore;
    if (!authStore || !tokenStore)
        return;

    const auto transcribeProvider = domain::transcribe::ProviderResolver().selectedTranscribeProvider(
        m_settings.transcribeProviderId(), m_providerStore.providers(AIProviderType::transcribe));
    const bool transcribeNeed = transcribeProvider && transcribeProvider->capabilities().requiresCloudToken;
    const bool composeNeed = selectedComposeProvider().capabilities().requiresCloudToken;

    const auto current = authStore->state().isSignedIn() ? CloudTokenAuthMode::signedIn : CloudTokenAuthMode::anonymous;
    const auto previous = m_lastCloudTokenAuthMode;
    const bool modeChanged = previous != current;
    m_lastCloudTokenAuthMode = current;
    const std::string mode(cloudTokenAuthModeName(current));

    if (previous == CloudTokenAuthMode::signedIn && current == CloudTokenAuthMode::anonymous) {
        convergeActiveInteractionState("auth-signed-out");
        m_logger.log("CloudToken: signed out — clearing cached cloud tokens");
        tokenStore->clear();
    }

    if (!transcribeNeed && !composeNeed) {
        convergeActiveInteractionState("cloud-token-stop-refresh");
        m_logger.log("CloudToken: stopping refresh — on-device provider");
        tokenStore->stopRefreshLoop();
        return;
    }

    const bool hadLoop = tokenStore->isRefreshLoopRunning();
    if (!hadLoop || modeChanged) {
        m_logger.log(std::string("CloudToken: ") + (hadLoop ? "restarting" : "starting") +
                     " refresh loop (compose=" + (composeNeed ? "true" : "false") +
                     ", transcribe=" + (transcribeNeed ? "true" : "false") + ", authMode=" + mode + ")");
        tokenStore->startRefreshLoop();
    }

    const auto &state = tokenStore->state().value();
    const bool settled = std::holds_alternative<app::CloudAccessState::Ready>(state) ||
                         std::holds_alternative<app::CloudAccessState::Blocked>(state);
    if (!modeChanged && settled)
        return;
    m_logger.log("CloudToken: triggering immediate refresh authMode=" + mode);
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model)
            co_return;
        auto *store = model->m_env.cloudTokenStore;
        model.reset();
        // The store outlives the model; a refresh in flight is joined.
        co_await store->refresh();
    });
}

} // namespace quillo::orchestrator
