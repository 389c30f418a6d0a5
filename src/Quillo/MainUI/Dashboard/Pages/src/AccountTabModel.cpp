/*
 * Flattens the account view model's session snapshot into a phase name and an identity for a
 * settings tab. setAccount attaches a view model and listens for snapshot changes; refresh turns
 * the current snapshot into the two cached values and signals when either differs. The sign-in and
 * sign-out calls go to the account's auth store and leave the cached values alone, which change in
 * refresh.
 */
#include "quillo/mainui/dashboard/pages/AccountTabModel.h"

#include "quillo/bridge/Overloaded.h"
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"

namespace quillo::mainui::dashboard::pages {

using Phase = viewmodels::AccessSessionSnapshot::AccountPhase;

AccountTabModel::AccountTabModel(QObject *parent) : QObject(parent) {}

AccountTabModel::~AccountTabModel() = default;

QObject *AccountTabModel::account() const
{
    return m_account.data();
}

void AccountTabModel::setAccount(QObject *account)
{
    // The cast gives null for null and for an object of another type, so both detach the current
    // account.
    auto *model = qobject_cast<viewmodels::AccountViewModel *>(account);
    if (model == m_account)
        return;
    // Without this the previous account would go on triggering refresh after the switch.
    disconnect(m_observation);
    m_account = model;
    if (model)
        m_observation = connect(model, &viewmodels::AccountViewModel::accessSessionSnapshotChanged, this,
                                &AccountTabModel::refresh);
    Q_EMIT accountChanged();
    refresh();
}

void AccountTabModel::refresh()
{
    // These starting values are also the result when no account is attached.
    QString phase = QStringLiteral("signedOut");
    AccountTabIdentity identity;
    if (m_account) {
        std::visit(Overloaded{
                       [&](const Phase::SignedIn &signedIn) {
                           phase = QStringLiteral("signedIn");
                           identity = AccountTabIdentity::of(signedIn.user);
                       },
                       [&](const Phase::SignedOut &) { phase = QStringLiteral("signedOut"); },
                       [&](const Phase::SigningIn &) { phase = QStringLiteral("signingIn"); },
                       [&](const Phase::RestoringSession &) { phase = QStringLiteral("restoringSession"); },
                       [&](const Phase::Failed &) { phase = QStringLiteral("failed"); },
                   },
                   m_account->accessSessionSnapshot().accountPhase.value());
    }
    // The identity counts too: a different user under an unchanged signedIn phase still has to be
    // announced.
    if (phase == m_phase && identity == m_identity)
        return;
    m_phase = phase;
    m_identity = std::move(identity);
    Q_EMIT stateChanged();
}

void AccountTabModel::signIn(const QString &provider)
{
    if (!m_account || isLoading() || isSignedIn())
        return;
    m_account->authStore().signIn(provider.toStdString());
}

void AccountTabModel::signOut()
{
    if (m_account)
        m_account->authStore().signOut();
}

void AccountTabModel::cancelSignIn()
{
    if (m_account)
        m_account->authStore().cancelSignIn();
}

} // namespace quillo::mainui::dashboard::pages
