#pragma once
// What the About tab shows and does: the application's version ("dev" when
// the information file gives none), the "Updates" row by the update's phase,
// and the link addresses, opened with xdg-open (the address its one argument).
// Made by the tab itself over the update manager; a test hands in its own
// state and actions. Each property notifies only when its value changes. Main
// thread only; the update state must outlive it.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>

namespace quillo::update {
class UpdateState;
}

namespace quillo::mainui::dashboard::pages {

class AboutTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString version READ version CONSTANT)
    // "install", "check" or "unavailable" (no updater runs in this copy).
    Q_PROPERTY(QString updateAction READ updateAction NOTIFY updateActionChanged)
    // "<version> available" while an update is on offer, the not-configured
    // text while no updater runs, else empty.
    Q_PROPERTY(QString availableText READ availableText NOTIFY updateActionChanged)
    Q_PROPERTY(QString repositoryAddress READ repositoryAddress CONSTANT)
    Q_PROPERTY(QString websiteAddress READ websiteAddress CONSTANT)

public:
    static constexpr const char *kRepositoryAddress = "https://github.com/quillohq";
    static constexpr const char *kWebsiteAddress = "https://quillo.app/";

    struct Dependencies {
        update::UpdateState *updateState = nullptr;     // the update manager's when null
        std::function<void()> installUpdate;            // the update manager's when empty
        std::function<void()> checkForUpdates;          // the manager's updater's when empty
        std::optional<bool> updaterRunning;             // the update manager's answer when unset
        std::function<bool(const QString &)> openAddress; // xdg-open when empty
        std::optional<std::optional<std::string>> version; // the information file's when unset
    };

    explicit AboutTabModel(QObject *parent = nullptr);
    AboutTabModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AboutTabModel() override;

    // The short version of the information file, or "dev".
    static QString versionText(const std::optional<std::string> &shortVersion);

    QString version() const { return m_version; }
    QString updateAction() const { return m_updateAction; }
    QString availableText() const { return m_availableText; }
    QString repositoryAddress() const { return QString::fromLatin1(kRepositoryAddress); }
    QString websiteAddress() const { return QString::fromLatin1(kWebsiteAddress); }

    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void checkForUpdates();
    // Opens the address in the user's browser; a failure is not reported.
    Q_INVOKABLE void openLink(const QString &address);

Q_SIGNALS:
    void updateActionChanged();

private:
    void refresh();

    update::UpdateState &m_updateState;
    std::function<void()> m_installUpdate;
    std::function<void()> m_checkForUpdates;
    std::function<bool(const QString &)> m_openAddress;
    bool m_updaterRunning = true;
    QString m_version;
    QString m_updateAction;
    QString m_availableText;
};

} // namespace quillo::mainui::dashboard::pages
