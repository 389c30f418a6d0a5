/*
 * Mirrors the sign-in and cloud token states and folds them, together with the transcription
 * providers, into one snapshot of account phase and cloud engine status. Store signals lead to the
 * mirror functions or straight to the recompute, and the mirror functions end in that recompute
 * too. A snapshot is announced only when it differs from the last one. cloudEngineStatus stands
 * apart: it works out the status of a given engine on demand and stores nothing.
 */
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"

#include <utility>
#include <vector>

#include "quillo/auth/CloudProviderAccessProjector.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/mainui/dashboard/viewmodels/AccessSessionProjector.h"

namespace quillo::mainui::dashboard::viewmodels {

using domain::transcribe::EngineType;
using domain::transcribe::ProviderResolver;
using Phase = AccessSessionSnapshot::AccountPhase;

AccountViewModel::AccountViewModel(auth::AuthStore &authStore, auth::CloudTokenStore &cloudTokenStore,
                                   settings::SettingsStore &settings, settings::ProviderStore &providerStore,
                                   const CloudTokenLookup &tokens, QObject *parent)
    : QObject(parent), m_authStore(authStore), m_cloudTokenStore(cloudTokenStore), m_settings(settings),
      m_providerStore(providerStore), m_tokens(tokens)
{
    // Both copies are taken before the first recompute, which reads m_authState. The start
    // functions below mirror again, so a state that has not moved since then raises no change
    // signal.
    m_cloudTokenState = m_cloudTokenStore.state();
    m_authState = m_authStore.state();
    recomputeAccessSessionSnapshot();
    startAuthObservation();
    startCloudTokenObservation();
    startProviderObservation();
}

AccountViewModel::~AccountViewModel()
{
    for (auto *connection : {&m_authObservation, &m_cloudTokenStateObservation, &m_cloudTokenBootstrapObservation,
                             &m_transcribeProviderObservation, &m_providerListObservation})
        QObject::disconnect(*connection);
}

void AccountViewModel::setAccessSessionSnapshot(AccessSessionSnapshot snapshot)
{
    // Recomputes run often, and many give an equal result. If a token store change raises both of
    // its signals, two recomputes follow, but the second finds the same snapshot and stays silent.
    if (snapshot == m_accessSessionSnapshot)
        return;
    m_accessSessionSnapshot = std::move(snapshot);
    Q_EMIT accessSessionSnapshotChanged();
}

Phase AccountViewModel::accountPhase(const auth::AuthStore::State &state)
{
    using Case = auth::AuthStore::State::Case;
    switch (state.kind()) {
    case Case::signedIn:
        // The dereference relies on the store supplying a user with the signedIn state.
        return Phase::signedIn(*state.user());
    case Case::signingIn:
        return Phase::signingIn();
    case Case::restoringSession:
        return Phase::restoringSession();
    case Case::failed:
        return Phase::failed();
    case Case::signedOut:
        break;
    }
    return Phase::signedOut();
}

std::optional<AccountViewModel::CloudEngineStatusPresentation>
AccountViewModel::cloudEngineStatus(EngineType engine) const
{
    // The on-device engine has no cloud status, so it gets nothing. Any other engine gets one,
    // since even a missing access state becomes the preparing result.
    if (engine == EngineType::mlx)
        return std::nullopt;
    const auto providers = m_providerStore.providers(AIProviderType::transcribe);
    // Resolves the engine asked for, not the selected provider, so the answer can differ from the
    // status held in the snapshot.
    const auto provider = ProviderResolver().provider(engine, providers);
    return AccessSessionProjector::cloudEngineStatusPresentation(cloudProviderAccess(provider),
                                                                 m_authState.isSignedIn());
}

// Each follower is queued in the model's context: it runs on a later turn of
// the event loop, once the store has finished the change it is making (the
// token store signals before it has written the token cache), and a follower
// still queued when the model goes away is dropped.
void AccountViewModel::startAuthObservation()
{
    // Ending the former connection keeps a repeated start from leaving two followers. On the first
    // call the handle is empty and disconnect does nothing.
    QObject::disconnect(m_authObservation);
    m_authObservation = connect(
        &m_authStore, &auth::AuthStore::stateChanged, this, [this] { mirrorAuthState(); }, Qt::QueuedConnection);
    // A connection reports later changes only, so the present state is taken over by hand.
    mirrorAuthState();
}

void AccountViewModel::startCloudTokenObservation()
{
    QObject::disconnect(m_cloudTokenStateObservation);
    QObject::disconnect(m_cloudTokenBootstrapObservation);
    m_cloudTokenStateObservation = connect(&m_cloudTokenStore, &auth::CloudTokenStore::stateChanged, this,
                                           [this] { mirrorCloudTokenState(); }, Qt::QueuedConnection);
    // The bootstrap state has no mirrored field; the shared follower is used for its recompute,
    // which passes that state to the projector.
    m_cloudTokenBootstrapObservation = connect(&m_cloudTokenStore, &auth::CloudTokenStore::bootstrapStateChanged, this,
                                               [this] { mirrorCloudTokenState(); }, Qt::QueuedConnection);
    mirrorCloudTokenState();
}

void AccountViewModel::startProviderObservation()
{
    QObject::disconnect(m_transcribeProviderObservation);
    QObject::disconnect(m_providerListObservation);
    m_transcribeProviderObservation = connect(&m_settings, &settings::SettingsStore::transcribeProviderIdChanged, this,
                                              [this] { recomputeAccessSessionSnapshot(); }, Qt::QueuedConnection);
    m_providerListObservation = connect(&m_providerStore, &settings::ProviderStore::providersChanged, this,
                                        [this] { recomputeAccessSessionSnapshot(); }, Qt::QueuedConnection);
    recomputeAccessSessionSnapshot();
}

void AccountViewModel::mirrorAuthState()
{
    // Compares with the store's state when the queued call runs, not when the signal was raised.
    // If signingIn and then signedIn arrive before the event loop turns, the first call copies
    // signedIn and emits once, and the second finds nothing new.
    if (m_authStore.state() != m_authState) {
        m_authState = m_authStore.state();
        Q_EMIT authStateChanged();
    }
    // Comes after the signal, so a directly connected listener of authStateChanged still reads the
    // former snapshot.
    recomputeAccessSessionSnapshot();
}

void AccountViewModel::mirrorCloudTokenState()
{
    if (m_cloudTokenStore.state() != m_cloudTokenState) {
        m_cloudTokenState = m_cloudTokenStore.state();
        Q_EMIT cloudTokenStateChanged();
    }
    // Stays outside the comparison because a bootstrap change can leave the token state equal and
    // still alter the provider's access.
    recomputeAccessSessionSnapshot();
}

std::optional<app::CloudProviderAccessState>
AccountViewModel::cloudProviderAccess(const std::optional<AIProviderConfig> &provider) const
{
    const auto &state = m_cloudTokenStore.state();
    // An idle state falls back on the store's latest snapshot; any other state passes its own.
    const auto fallback = std::holds_alternative<app::CloudAccessState::Idle>(state.value())
                              ? m_cloudTokenStore.latestSnapshot()
                              : state.snapshot();
    return auth::CloudProviderAccessProjector::project(provider, state, m_cloudTokenStore.bootstrapState(), fallback,
                                                       m_tokens);
}

// The account page follows the first DashScope realtime provider, else the
// selected transcription provider.
std::optional<app::CloudProviderAccessState> AccountViewModel::currentCloudProviderAccess() const
{
    const auto providers = m_providerStore.providers(AIProviderType::transcribe);
    for (const auto &provider : providers) {
        // List order decides, not the selection: with providers of another kind, realtime A and
        // realtime B, A is used even when the first or B is selected.
        if (provider.kind.kindCase() == ProviderKind::Case::dashscopeRealtime)
            return cloudProviderAccess(provider);
    }
    return cloudProviderAccess(
        ProviderResolver().selectedTranscribeProvider(m_settings.transcribeProviderId(), providers));
}

void AccountViewModel::recomputeAccessSessionSnapshot()
{
    // Phase and status both use the mirrored sign-in state, so they agree with each other. The
    // token state is read straight from the store and may be newer than m_cloudTokenState.
    const bool isSignedIn = m_authState.isSignedIn();
    setAccessSessionSnapshot(AccessSessionSnapshot{
        accountPhase(m_authState),
        AccessSessionProjector::cloudEngineStatusPresentation(currentCloudProviderAccess(), isSignedIn)});
}

} // namespace quillo::mainui::dashboard::viewmodels
