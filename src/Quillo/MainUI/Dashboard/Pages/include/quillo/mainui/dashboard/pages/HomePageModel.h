#pragma once
// What the home page shows and does, over the dashboard's model: the three
// configuration cards, the update banner by the update's phase, the recent
// history newest first with each row's meta line, and the page's actions
// (copy a row, clear the history, install the update). The rows' relative
// times are taken against the wall clock as read at each 60 s tick from the
// page's creation and at each change of the history, so they move once a
// minute and are right again at the first tick after a sleep. Each
// property notifies only when its value changes. Main thread only; the
// dashboard model, the update state and the clock must outlive it.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

#include "quillo/async/Clock.h"

namespace quillo::update {
class UpdateState;
}
namespace quillo::mainui::dashboard::viewmodels {
class DashboardViewModel;
}

namespace quillo::mainui::dashboard::pages {

class RelativeTimeFormatter;

class HomePageModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY engineLabelChanged)
    Q_PROPERTY(QString hotkeyLabel READ hotkeyLabel NOTIFY hotkeyLabelChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY languageLabelChanged)
    Q_PROPERTY(bool showsUpdateBanner READ showsUpdateBanner NOTIFY updateBannerChanged)
    Q_PROPERTY(QString updateSubtitle READ updateSubtitle NOTIFY updateBannerChanged)
    // One map per entry, newest first: "id", "text" and "meta".
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyRowsChanged)
    Q_PROPERTY(QString clearConfirmationMessage READ clearConfirmationMessage NOTIFY historyRowsChanged)
    // Empty, or what went wrong with the last clear; cleared by the next
    // change of the history.
    Q_PROPERTY(QString clearFailureMessage READ clearFailureMessage NOTIFY clearFailureMessageChanged)

public:
    static constexpr std::chrono::seconds kTickInterval{60};

    struct Dependencies {
        update::UpdateState *updateState = nullptr; // the update manager's when null
        std::function<void()> installUpdate;        // the update manager's when empty
        async::Clock *clock = nullptr;              // the system clock when null
        const RelativeTimeFormatter *formatter = nullptr; // the user's locale when null
    };

    // Over the update manager, the system clock and the user's locale.
    explicit HomePageModel(viewmodels::DashboardViewModel &dashboard, QObject *parent = nullptr);
    HomePageModel(viewmodels::DashboardViewModel &dashboard, Dependencies dependencies, QObject *parent = nullptr);
    ~HomePageModel() override;

    QString engineLabel() const { return m_engineLabel; }
    QString hotkeyLabel() const { return m_hotkeyLabel; }
    QString languageLabel() const { return m_languageLabel; }
    bool showsUpdateBanner() const { return !m_updateSubtitle.isEmpty(); }
    QString updateSubtitle() const { return m_updateSubtitle; }
    QVariantList historyRows() const { return m_historyRows; }
    QString clearConfirmationMessage() const { return m_clearConfirmationMessage; }
    QString clearFailureMessage() const { return m_clearFailureMessage; }
    // The moment the rows' relative times are measured against.
    async::WallTime now() const { return m_now; }

    // Replaces the clipboard's content by `text`, as plain text only.
    Q_INVOKABLE void copy(const QString &text);
    // Empties the history; a file that could not be emptied sets
    // clearFailureMessage.
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void installUpdate();

Q_SIGNALS:
    void engineLabelChanged();
    void hotkeyLabelChanged();
    void languageLabelChanged();
    void updateBannerChanged();
    void historyRowsChanged();
    void clearFailureMessageChanged();

private:
    void refreshCards();
    void refreshBanner();
    void refreshHistory();
    void setClearFailureMessage(QString message);
    void scheduleTick();

    viewmodels::DashboardViewModel &m_dashboard;
    update::UpdateState &m_updateState;
    std::function<void()> m_installUpdate;
    async::Clock &m_clock;
    const RelativeTimeFormatter &m_formatter;
    async::TimerId m_tick = async::kNoTimer;
    async::WallTime m_now;

    QString m_engineLabel;
    QString m_hotkeyLabel;
    QString m_languageLabel;
    QString m_updateSubtitle;
    QVariantList m_historyRows;
    QString m_clearConfirmationMessage;
    QString m_clearFailureMessage;
    bool m_clearing = false;
};

} // namespace quillo::mainui::dashboard::pages
