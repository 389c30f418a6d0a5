#pragma once
// The model behind the account page, the sidebar's account entry and the
// cloud status on the transcription-engine cards. It mirrors the sign-in state
// and the cloud-token store's access state, keeps the account page's
// AccessSessionSnapshot up to date, and answers each engine card's cloud
// status. It decides nothing: pages sign in and out through authStore(), and
// the token store does all provisioning.
//
// The snapshot follows every change of the sign-in state, of the token
// store's state or bootstrap state, of the selected transcription provider
// and of the provider list. The three mirrored values notify only when they
// change.
//
// Main thread only. The four stores and the token lookup are not owned and
// must outlive the model; its observations end with it.
#include <QMetaObject>
#include <QObject>

#include <optional>

#include "quillo/app/CloudAccessState.h"
#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/domain/transcribe/EngineType.h"
#include "quillo/mainui/dashboard/viewmodels/AccessSessionSnapshot.h"
#include "quillo/mainui/dashboard/viewmodels/CloudEngineStatusPresentation.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::viewmodels {

class AccountViewModel final : public QObject {
    Q_OBJECT

public:
    using CloudEngineStatusPresentation = viewmodels::CloudEngineStatusPresentation;

    // Copies both states, computes the first snapshot and starts following
    // the stores. `tokens` is what the token store writes (the shared cache
    // by default).
    AccountViewModel(auth::AuthStore &authStore, auth::CloudTokenStore &cloudTokenStore,
                     settings::SettingsStore &settings, settings::ProviderStore &providerStore,
                     const CloudTokenLookup &tokens = auth::CloudTokenCache::shared(), QObject *parent = nullptr);
    ~AccountViewModel() override;

    auth::AuthStore &authStore() const { return m_authStore; }
    auth::CloudTokenStore &cloudTokenStore() const { return m_cloudTokenStore; }
    settings::SettingsStore &settings() const { return m_settings; }
    settings::ProviderStore &providerStore() const { return m_providerStore; }

    const app::CloudAccessState &cloudTokenState() const { return m_cloudTokenState; }
    const auth::AuthStore::State &authState() const { return m_authState; }
    const AccessSessionSnapshot &accessSessionSnapshot() const { return m_accessSessionSnapshot; }
    // Notifies only when the value differs.
    void setAccessSessionSnapshot(AccessSessionSnapshot snapshot);

    // The cloud status of an engine's card; nothing for the on-device engine.
    // Read afresh at each call.
    std::optional<CloudEngineStatusPresentation> cloudEngineStatus(domain::transcribe::EngineType engine) const;

    // The sign-in state one to one; a failure loses its message.
    static AccessSessionSnapshot::AccountPhase accountPhase(const auth::AuthStore::State &state);

Q_SIGNALS:
    void cloudTokenStateChanged();
    void authStateChanged();
    void accessSessionSnapshotChanged();

private:
    void startAuthObservation();
    void startCloudTokenObservation();
    void startProviderObservation();
    void mirrorAuthState();
    void mirrorCloudTokenState();

    std::optional<app::CloudProviderAccessState>
    cloudProviderAccess(const std::optional<AIProviderConfig> &provider) const;
    std::optional<app::CloudProviderAccessState> currentCloudProviderAccess() const;
    void recomputeAccessSessionSnapshot();

    auth::AuthStore &m_authStore;
    auth::CloudTokenStore &m_cloudTokenStore;
    settings::SettingsStore &m_settings;
    settings::ProviderStore &m_providerStore;
    const CloudTokenLookup &m_tokens;

    QMetaObject::Connection m_authObservation;
    QMetaObject::Connection m_cloudTokenStateObservation;
    QMetaObject::Connection m_cloudTokenBootstrapObservation;
    QMetaObject::Connection m_transcribeProviderObservation;
    QMetaObject::Connection m_providerListObservation;

    app::CloudAccessState m_cloudTokenState = app::CloudAccessState::idle();
    auth::AuthStore::State m_authState = auth::AuthStore::State::signedOut();
    AccessSessionSnapshot m_accessSessionSnapshot;
};

} // namespace quillo::mainui::dashboard::viewmodels
