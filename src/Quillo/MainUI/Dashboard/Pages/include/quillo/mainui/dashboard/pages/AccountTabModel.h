#pragma once
// What the Account tab shows and does over the account model: the account's
// phase ("signedIn", "signedOut", "signingIn", "restoringSession", "failed"),
// the signed-in user's name, e-mail and initials, whether the sign-in button
// waits (a sign-in or a session restore runs), and the actions: sign in with
// a provider (ignored while waiting), sign out, and close a pending browser
// sign-in. Made by the tab, which hands it the dashboard's account model.
// Every property notifies when the account's snapshot changes. Main thread
// only; the account model must outlive it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/mainui/dashboard/pages/AccountTabIdentity.h"

namespace quillo::mainui::dashboard::viewmodels {
class AccountViewModel;
}

namespace quillo::mainui::dashboard::pages {

class AccountTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The dashboard's account model (an AccountViewModel); anything else is
    // taken as none, which shows the signed-out phase.
    Q_PROPERTY(QObject *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool canCancelSignIn READ canCancelSignIn NOTIFY stateChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY stateChanged)
    Q_PROPERTY(QString displayEmail READ displayEmail NOTIFY stateChanged)
    Q_PROPERTY(QString avatarText READ avatarText NOTIFY stateChanged)

public:
    explicit AccountTabModel(QObject *parent = nullptr);
    ~AccountTabModel() override;

    QObject *account() const;
    void setAccount(QObject *account);

    QString phase() const { return m_phase; }
    bool isSignedIn() const { return m_phase == QLatin1String("signedIn"); }
    bool isLoading() const
    {
        return m_phase == QLatin1String("signingIn") || m_phase == QLatin1String("restoringSession");
    }
    bool canCancelSignIn() const { return m_phase == QLatin1String("signingIn"); }
    QString displayName() const { return QString::fromStdString(m_identity.displayName); }
    QString displayEmail() const { return QString::fromStdString(m_identity.displayEmail); }
    QString avatarText() const { return QString::fromStdString(m_identity.avatarText); }

    // Starts a browser sign-in; nothing while one or a restore runs, or when
    // signed in.
    Q_INVOKABLE void signIn(const QString &provider);
    Q_INVOKABLE void signOut();
    // Closes the pending browser sign-in; nothing when none runs.
    Q_INVOKABLE void cancelSignIn();

Q_SIGNALS:
    void accountChanged();
    void stateChanged();

private:
    void refresh();

    QPointer<viewmodels::AccountViewModel> m_account;
    QMetaObject::Connection m_observation;
    QString m_phase = QStringLiteral("signedOut");
    AccountTabIdentity m_identity;
};

} // namespace quillo::mainui::dashboard::pages
