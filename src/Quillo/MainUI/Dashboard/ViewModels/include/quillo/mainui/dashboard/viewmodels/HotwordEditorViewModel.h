#pragma once
// The model of the hotword page. It loads the hotword document through the
// hotword store, keeps a draft of every group, offers the selected group's
// terms as one editable text (one term per line), writes each edit into the
// group's draft at once and saves the whole document half a second after the
// last edit (or import); a save still waiting runs at once before a reload
// and when the model goes. It also reports how much of the recogniser's hotword
// prompt budget the edited terms take, imports and exports terms as text, and
// mirrors two hotword settings. Observers hear of a property only when its
// value changed; the side effects of an assignment run every time. Main
// thread only.
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/domain/Hotword/HotwordDocument.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordGroupDraft.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::viewmodels {

class HotwordEditorViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hotwordCorrectionEnabled READ hotwordCorrectionEnabled WRITE setHotwordCorrectionEnabled NOTIFY
                   hotwordCorrectionEnabledChanged)
    Q_PROPERTY(bool disableHotwordsInComposeMode READ disableHotwordsInComposeMode WRITE
                   setDisableHotwordsInComposeMode NOTIFY disableHotwordsInComposeModeChanged)
    Q_PROPERTY(QString hotwordLines READ hotwordLinesText WRITE setHotwordLinesText NOTIFY hotwordLinesChanged)
    Q_PROPERTY(QString hotwordStatusMessage READ hotwordStatusMessageText WRITE setHotwordStatusMessageText NOTIFY
                   hotwordStatusMessageChanged)
    Q_PROPERTY(QString hotwordBudgetMessage READ hotwordBudgetMessageText NOTIFY hotwordBudgetMessageChanged)
    Q_PROPERTY(bool hotwordBudgetNearLimit READ hotwordBudgetNearLimit NOTIFY hotwordBudgetNearLimitChanged)
    Q_PROPERTY(bool hotwordBudgetTruncated READ hotwordBudgetTruncated NOTIFY hotwordBudgetTruncatedChanged)
    Q_PROPERTY(bool showHotwordSettings READ showHotwordSettings WRITE setShowHotwordSettings NOTIFY
                   showHotwordSettingsChanged)

public:
    static constexpr long long kPromptBudget = 8192;
    static constexpr double kNearLimitShare = 0.8;
    static constexpr async::Duration kSaveDelay = std::chrono::milliseconds(500);

    // Keeps both stores (which must outlive the model) and copies the two
    // settings; loads nothing. The save delay runs on `clock`.
    HotwordEditorViewModel(settings::SettingsStore &settings, hotword::HotwordStore &hotwordStore,
                           async::Clock &clock = async::SystemClock::shared(), QObject *parent = nullptr);
    ~HotwordEditorViewModel() override;

    bool hotwordCorrectionEnabled() const { return m_hotwordCorrectionEnabled; }
    bool disableHotwordsInComposeMode() const { return m_disableHotwordsInComposeMode; }
    const std::string &hotwordLines() const { return m_hotwordLines; }
    const std::vector<HotwordGroupDraft> &hotwordGroups() const { return m_hotwordGroups; }
    const std::optional<Uuid> &selectedHotwordGroupID() const { return m_selectedHotwordGroupID; }
    const std::string &hotwordStatusMessage() const { return m_hotwordStatusMessage; }
    const std::string &hotwordBudgetMessage() const { return m_hotwordBudgetMessage; }
    bool hotwordBudgetNearLimit() const { return m_hotwordBudgetNearLimit; }
    bool hotwordBudgetTruncated() const { return m_hotwordBudgetTruncated; }
    bool showHotwordSettings() const { return m_showHotwordSettings; }
    // Whether a debounced save is waiting.
    bool hasPendingSave() const { return m_saveTask.has_value(); }

    void setHotwordCorrectionEnabled(bool value);
    void setDisableHotwordsInComposeMode(bool value);
    // An edit of the editor text: the selected group's draft takes its terms
    // and a save is scheduled.
    void setHotwordLines(std::string text);
    void setSelectedHotwordGroupID(std::optional<Uuid> id);
    void setHotwordStatusMessage(std::string text);
    void setShowHotwordSettings(bool value);

    // Saves a waiting edit first, then loads the document and replaces the
    // drafts; schedules no save.
    QCoro::Task<> reloadHotwords();
    // Writes every draft to the store now; normally run by the debounced save.
    QCoro::Task<> saveHotwords();
    // Starts a reload owned by the model (the page calls it when shown).
    Q_INVOKABLE void reload();
    // Merges the terms of `text` into the selected group and schedules a save.
    Q_INVOKABLE void importHotwords(const QString &text);
    void importHotwords(std::string_view text);
    // Every term of every group, once each, one per line.
    Q_INVOKABLE QString exportHotwordsText();
    std::string exportHotwords();

    // For QML.
    QString hotwordLinesText() const { return QString::fromStdString(m_hotwordLines); }
    void setHotwordLinesText(const QString &text) { setHotwordLines(text.toStdString()); }
    QString hotwordStatusMessageText() const { return QString::fromStdString(m_hotwordStatusMessage); }
    void setHotwordStatusMessageText(const QString &text) { setHotwordStatusMessage(text.toStdString()); }
    QString hotwordBudgetMessageText() const { return QString::fromStdString(m_hotwordBudgetMessage); }

Q_SIGNALS:
    void hotwordCorrectionEnabledChanged();
    void disableHotwordsInComposeModeChanged();
    void hotwordLinesChanged();
    void hotwordGroupsChanged();
    void selectedHotwordGroupIDChanged();
    void hotwordStatusMessageChanged();
    void hotwordBudgetMessageChanged();
    void hotwordBudgetNearLimitChanged();
    void hotwordBudgetTruncatedChanged();
    void showHotwordSettingsChanged();

private:
    void setHotwordGroups(std::vector<HotwordGroupDraft> groups);
    void setBudget(std::string message, bool nearLimit, bool truncated);

    void ensureHotwordGroupSelection();
    std::vector<std::string> selectedGroupLines() const;
    void setSelectedGroupLines(const std::vector<std::string> &lines);
    void syncEditorFromSelectedGroup();
    void scheduleHotwordSave();
    void cancelPendingSave();
    void refreshHotwordBudgetStatus();
    std::size_t totalHotwordCount() const;
    static std::vector<HotwordGroupDraft> normalizedHotwordGroups(const domain::HotwordDocument &document);
    static HotwordGroupDraft dashboardGroup();
    domain::HotwordDocument documentFromDrafts() const;
    QCoro::Task<> saveAfterDelay(async::CancellationToken token);

    settings::SettingsStore &m_settings;
    hotword::HotwordStore &m_hotwordStore;
    async::Clock &m_clock;
    bool m_syncingHotwordEditor = false;
    std::optional<async::ScopedTaskId> m_saveTask; // the debounced save

    bool m_hotwordCorrectionEnabled = false;
    bool m_disableHotwordsInComposeMode = false;
    std::string m_hotwordLines;
    std::vector<HotwordGroupDraft> m_hotwordGroups;
    std::optional<Uuid> m_selectedHotwordGroupID;
    std::string m_hotwordStatusMessage;
    std::string m_hotwordBudgetMessage;
    bool m_hotwordBudgetNearLimit = false;
    bool m_hotwordBudgetTruncated = false;
    bool m_showHotwordSettings = false;

    async::TaskScope m_tasks; // last: its tasks end before the fields they use
};

} // namespace quillo::mainui::dashboard::viewmodels
