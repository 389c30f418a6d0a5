/*
 * Feeds the home page: three card labels, the update banner, the history rows and the message
 * shown when clearing fails. Each group has a refresh method that recomputes its texts from the
 * source objects, stores them and signals only what differs. The source objects' signals trigger
 * these methods, and a repeating timer runs the history refresh as well, because the relative
 * times age without any change in the store. Clearing the history sets a flag that the store's
 * change handler respects.
 */
#include "quillo/mainui/dashboard/pages/HomePageModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QVariantMap>

#include "quillo/history/RecentHistoryStore.h"
#include "quillo/mainui/dashboard/pages/HomePageTexts.h"
#include "quillo/mainui/dashboard/pages/RelativeTimeFormatter.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/update/UpdateManager.h"

namespace quillo::mainui::dashboard::pages {

namespace {

// The field is written before the signal goes out, so a slot that reads it back gets the new
// value. T is deduced from both field and value, so the two types have to match exactly.
template <class T>
void assign(HomePageModel &model, T &field, T value, void (HomePageModel::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(model.*changed)();
}

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

HomePageModel::HomePageModel(viewmodels::DashboardViewModel &dashboard, QObject *parent)
    : HomePageModel(dashboard, Dependencies{}, parent)
{
}

// Each dependency left empty falls back to the shared instance. The dashboard and update state are
// QObjects, which cannot be copied, so they are held by reference and must outlive this model.
// m_now reads m_clock, which therefore has to be declared before it in the class.
HomePageModel::HomePageModel(viewmodels::DashboardViewModel &dashboard, Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dashboard(dashboard),
      m_updateState(dependencies.updateState ? *dependencies.updateState : update::UpdateManager::shared().state()),
      m_installUpdate(dependencies.installUpdate
                          ? std::move(dependencies.installUpdate)
                          : std::function<void()>([] { update::UpdateManager::shared().installUpdate(); })),
      m_clock(dependencies.clock ? *dependencies.clock : async::SystemClock::shared()),
      m_formatter(dependencies.formatter ? *dependencies.formatter : RelativeTimeFormatter::shared()),
      m_now(m_clock.wallNow())
{
    auto &engine = m_dashboard.engineSelectionViewModel();
    auto &transcribe = m_dashboard.transcribeSettingsViewModel();
    connect(&engine, &viewmodels::EngineSelectionViewModel::currentEngineChanged, this, &HomePageModel::refreshCards);
    connect(&transcribe, &viewmodels::TranscribeSettingsViewModel::selectedLanguageChanged, this,
            &HomePageModel::refreshCards);
    connect(&m_dashboard, &viewmodels::DashboardViewModel::hotkeyConfigChanged, this, &HomePageModel::refreshCards);
    connect(&m_updateState, &update::UpdateState::phaseChanged, this, &HomePageModel::refreshBanner);
    // A change in the history makes an old failure message outdated. During clearHistory the
    // message is left alone, because that method sets it from the result.
    connect(&m_dashboard.recentHistoryStore(), &history::RecentHistoryStore::itemsChanged, this, [this] {
        refreshHistory();
        if (!m_clearing)
            setClearFailureMessage({});
    });
    // The connections report later changes only; these calls fill in the starting values.
    refreshCards();
    refreshBanner();
    refreshHistory();
    scheduleTick();
}

// The pending callback captures this, so it must not fire after destruction.
HomePageModel::~HomePageModel() { m_clock.cancel(m_tick); }

void HomePageModel::scheduleTick()
{
    // Each timer fires once and the callback arms the next. The handle is spent by then, so it is
    // reset until scheduleTick stores the new one.
    m_tick = m_clock.schedule(kTickInterval, [this] {
        m_tick = async::kNoTimer;
        refreshHistory();
        scheduleTick();
    });
}

// One slot serves the engine, language and hotkey signals; assign sees to it that only labels that
// really differ are announced.
void HomePageModel::refreshCards()
{
    assign(*this, m_engineLabel, m_dashboard.engineSelectionViewModel().currentEngineText(),
           &HomePageModel::engineLabelChanged);
    assign(*this, m_hotkeyLabel, qt(hotkeyCardValue(m_dashboard.hotkeyConfig().displayName)),
           &HomePageModel::hotkeyLabelChanged);
    assign(*this, m_languageLabel, m_dashboard.transcribeSettingsViewModel().selectedLanguageText(),
           &HomePageModel::languageLabelChanged);
}

void HomePageModel::refreshBanner()
{
    const auto version = updateBannerVersion(m_updateState.phase());
    // Without a version to offer the subtitle is empty.
    assign(*this, m_updateSubtitle, version ? qt(updateBannerSubtitle(*version)) : QString(),
           &HomePageModel::updateBannerChanged);
}

void HomePageModel::refreshHistory()
{
    // The wall clock, read afresh: the ticks run on the monotonic clock, which
    // stands still while the computer sleeps, so counting ticks would leave
    // the times hours behind after a sleep.
    m_now = m_clock.wallNow();
    const auto &items = m_dashboard.recentHistoryStore().items();
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(items.size()));
    for (const auto &item : items) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(item.id.toString()));
        row.insert(QStringLiteral("text"), QString::fromStdString(item.text));
        row.insert(QStringLiteral("meta"),
                   qt(historyMetaText(m_formatter.format(item.timestamp, m_now), item.wordCount)));
        rows.append(row);
    }
    const QString message = qt(pages::clearConfirmationMessage(items.size()));
    // The meta text holds the relative time, so rows can differ with an unchanged store, while
    // most ticks within the same time step end here. One signal covers the rows and the
    // confirmation message.
    if (rows == m_historyRows && message == m_clearConfirmationMessage)
        return;
    m_historyRows = std::move(rows);
    m_clearConfirmationMessage = message;
    Q_EMIT historyRowsChanged();
}

void HomePageModel::setClearFailureMessage(QString message)
{
    assign(*this, m_clearFailureMessage, std::move(message), &HomePageModel::clearFailureMessageChanged);
}

// Needs a running QGuiApplication, which provides the clipboard; what was on it before is lost.
void HomePageModel::copy(const QString &text)
{
    auto *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void HomePageModel::clearHistory()
{
    // If clearAll emits itemsChanged while it runs, the handler from the constructor skips the
    // message, which is then set once, below. A second failure in a row leaves the same text in
    // place and sends no signal.
    m_clearing = true;
    const bool emptied = m_dashboard.recentHistoryStore().clearAll();
    m_clearing = false;
    setClearFailureMessage(emptied ? QString() : qt(kClearFailedMessage));
}

void HomePageModel::installUpdate() { m_installUpdate(); }

} // namespace quillo::mainui::dashboard::pages
