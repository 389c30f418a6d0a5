/*
 * Keeps hotword groups as drafts and shows the selected group as editable text, one term per line.
 * An edit flows from setHotwordLines into the selected draft, then through a delayed task into
 * saveHotwords, which turns the drafts into a document for the store. Loads run the other way:
 * reloadHotwords replaces the drafts, settles the selection and fills the editor from it.
 * m_syncingHotwordEditor tells text filled in by the model from text typed by the user, and
 * m_saveTask is set only while a save is still waiting.
 */
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "quillo/async/Sleep.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

namespace terms = domain::HotwordTermUtilities;

// Puts the break between lines and none at the end: "a" and "b" give "a\nb", and an empty list
// gives an empty text.
std::string joinLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

// The plural is fixed: "Saved", 12 and 3 give "Saved 12 hotwords in 3 groups."
std::string countsMessage(std::string_view verb, std::size_t terms, std::size_t groups)
{
    return std::string(verb) + " " + std::to_string(terms) + " hotwords in " + std::to_string(groups) + " groups.";
}

} // namespace

HotwordEditorViewModel::HotwordEditorViewModel(settings::SettingsStore &settings, hotword::HotwordStore &hotwordStore,
                                               async::Clock &clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_hotwordStore(hotwordStore), m_clock(clock)
{
    // Both setters find the store already holding the value, so starting up writes nothing back.
    // The hotwords themselves are not read here; that takes a reload().
    setHotwordCorrectionEnabled(m_settings.hotwordCorrectionEnabled());
    setDisableHotwordsInComposeMode(m_settings.disableHotwordsInComposeMode());
}

HotwordEditorViewModel::~HotwordEditorViewModel()
{
    // An edit of the last half second is written now, or it would be lost
    // with the window or at quit.
    if (!m_saveTask)
        return;
    // Cancelled first, so the waiting task cannot start a second save beside the blocking one
    // below.
    cancelPendingSave();
    setSelectedGroupLines(terms::lines(m_hotwordLines));
    // Nobody is left to show a failure; the store has kept the file as it was.
    (void)m_hotwordStore.saveAndWait(documentFromDrafts());
}

void HotwordEditorViewModel::setHotwordCorrectionEnabled(bool value)
{
    // The member and the store are compared separately: the signal follows a change of the member,
    // while the store is written whenever it disagrees, even if the member already had the value.
    if (value != m_hotwordCorrectionEnabled) {
        m_hotwordCorrectionEnabled = value;
        Q_EMIT hotwordCorrectionEnabledChanged();
    }
    if (m_settings.hotwordCorrectionEnabled() != value)
        m_settings.setHotwordCorrectionEnabled(value);
}

void HotwordEditorViewModel::setDisableHotwordsInComposeMode(bool value)
{
    if (value != m_disableHotwordsInComposeMode) {
        m_disableHotwordsInComposeMode = value;
        Q_EMIT disableHotwordsInComposeModeChanged();
    }
    if (m_settings.disableHotwordsInComposeMode() != value)
        m_settings.setDisableHotwordsInComposeMode(value);
}

void HotwordEditorViewModel::setHotwordLines(std::string text)
{
    if (text != m_hotwordLines) {
        m_hotwordLines = std::move(text);
        Q_EMIT hotwordLinesChanged();
    }
    // Text that came from the draft must not be written back or count as an edit, or merely
    // switching groups would schedule a save. The budget below is refreshed in both cases, as it
    // depends on the text alone.
    if (!m_syncingHotwordEditor) {
        setSelectedGroupLines(terms::lines(m_hotwordLines));
        scheduleHotwordSave();
    }
    refreshHotwordBudgetStatus();
}

void HotwordEditorViewModel::setSelectedHotwordGroupID(std::optional<Uuid> id)
{
    if (id != m_selectedHotwordGroupID) {
        m_selectedHotwordGroupID = id;
        Q_EMIT selectedHotwordGroupIDChanged();
    }
    // Runs even when the id is unchanged. An empty or unknown id does not last: the sync calls
    // ensureHotwordGroupSelection, which selects the first group instead.
    syncEditorFromSelectedGroup();
}

void HotwordEditorViewModel::setHotwordStatusMessage(std::string text)
{
    if (text == m_hotwordStatusMessage)
        return;
    m_hotwordStatusMessage = std::move(text);
    Q_EMIT hotwordStatusMessageChanged();
}

void HotwordEditorViewModel::setShowHotwordSettings(bool value)
{
    if (value == m_showHotwordSettings)
        return;
    m_showHotwordSettings = value;
    Q_EMIT showHotwordSettingsChanged();
}

void HotwordEditorViewModel::setHotwordGroups(std::vector<HotwordGroupDraft> groups)
{
    if (groups == m_hotwordGroups)
        return;
    m_hotwordGroups = std::move(groups);
    Q_EMIT hotwordGroupsChanged();
}

void HotwordEditorViewModel::setBudget(std::string message, bool nearLimit, bool truncated)
{
    // Each property is stored and signalled in turn, so a directly connected handler of the
    // message signal still reads the previous two flags.
    if (message != m_hotwordBudgetMessage) {
        m_hotwordBudgetMessage = std::move(message);
        Q_EMIT hotwordBudgetMessageChanged();
    }
    if (nearLimit != m_hotwordBudgetNearLimit) {
        m_hotwordBudgetNearLimit = nearLimit;
        Q_EMIT hotwordBudgetNearLimitChanged();
    }
    if (truncated != m_hotwordBudgetTruncated) {
        m_hotwordBudgetTruncated = truncated;
        Q_EMIT hotwordBudgetTruncatedChanged();
    }
}

// Each call makes a new id, so two groups from here never count as the same one.
HotwordGroupDraft HotwordEditorViewModel::dashboardGroup()
{
    return HotwordGroupDraft{Uuid::random(), "Dashboard", true, {}};
}

// Guarantees at least one group and a selection that names an existing one. The setter used at the
// end syncs the editor, which calls this method again; that inner call finds the selection valid
// and returns, so the recursion stops there.
void HotwordEditorViewModel::ensureHotwordGroupSelection()
{
    if (m_hotwordGroups.empty())
        setHotwordGroups({dashboardGroup()});
    const bool selected = m_selectedHotwordGroupID &&
                          std::any_of(m_hotwordGroups.begin(), m_hotwordGroups.end(),
                                      [&](const HotwordGroupDraft &g) { return g.id == *m_selectedHotwordGroupID; });
    if (selected)
        return;
    setSelectedHotwordGroupID(m_hotwordGroups.front().id);
}

std::vector<std::string> HotwordEditorViewModel::selectedGroupLines() const
{
    if (!m_selectedHotwordGroupID)
        return {};
    for (const auto &group : m_hotwordGroups) {
        if (group.id == *m_selectedHotwordGroupID)
            return group.lines;
    }
    return {};
}

void HotwordEditorViewModel::setSelectedGroupLines(const std::vector<std::string> &lines)
{
    if (!m_selectedHotwordGroupID)
        return;
    // Works on a copy so that setHotwordGroups can compare old with new and stay silent when
    // nothing changed. With no matching group the copy is dropped.
    auto groups = m_hotwordGroups;
    for (auto &group : groups) {
        if (group.id == *m_selectedHotwordGroupID) {
            // Duplicates go from the draft only. The editor text keeps them until the next sync,
            // so lines do not vanish while the user types.
            group.lines = terms::uniquePreservingOrder(lines);
            setHotwordGroups(std::move(groups));
            return;
        }
    }
}

void HotwordEditorViewModel::syncEditorFromSelectedGroup()
{
    ensureHotwordGroupSelection();
    std::string text = joinLines(selectedGroupLines());
    if (text == m_hotwordLines)
        return;
    // The flag must cover the whole call, because hotwordLinesChanged is emitted inside it and a
    // directly connected view may set the text again from there.
    m_syncingHotwordEditor = true;
    setHotwordLines(std::move(text));
    m_syncingHotwordEditor = false;
}

void HotwordEditorViewModel::cancelPendingSave()
{
    if (m_saveTask) {
        m_tasks.cancel(*m_saveTask);
        m_saveTask.reset();
    }
}

// Each edit restarts the wait, so a burst gives one save: with edits at 0 and 300 ms, the first
// task is cancelled and only the second counts down kSaveDelay.
void HotwordEditorViewModel::scheduleHotwordSave()
{
    cancelPendingSave();
    m_saveTask = m_tasks.start([this](async::CancellationToken token) { return saveAfterDelay(std::move(token)); });
}

QCoro::Task<> HotwordEditorViewModel::saveAfterDelay(async::CancellationToken token)
{
    auto sleeping = async::sleepFor(kSaveDelay, token, m_clock);
    const auto slept = co_await sleeping;
    // Cancelled by a newer edit or by the model going away: the model may be
    // gone, so touch nothing.
    if (slept == async::SleepOutcome::Cancelled || token.isCancelled())
        co_return;
    // Forget the task before saving: saveHotwords begins with cancelPendingSave, which would
    // otherwise cancel the very task that is running it. From here on a newer edit no longer
    // cancels this save but schedules another.
    m_saveTask.reset();
    auto saving = saveHotwords();
    co_await saving;
}

// Group ids are carried over, which lets the selection survive a reload. Drafts hold only the text
// of their entries, so each call gives every entry a new id and the same fixed remaining values.
domain::HotwordDocument HotwordEditorViewModel::documentFromDrafts() const
{
    domain::HotwordDocument document;
    for (const auto &draft : m_hotwordGroups) {
        domain::HotwordGroup group;
        group.id = draft.id;
        // A name of nothing but spaces is empty after trimming and is stored as "Untitled"; the
        // draft keeps what was typed.
        group.name = unicode::trimmed(draft.name);
        if (group.name.empty())
            group.name = "Untitled";
        group.enabled = draft.enabled;
        for (const auto &line : draft.lines)
            group.entries.push_back(domain::HotwordEntry{Uuid::random(), line, std::nullopt, true});
        document.groups.push_back(std::move(group));
    }
    return document;
}

QCoro::Task<> HotwordEditorViewModel::saveHotwords()
{
    // A direct call takes the place of a waiting save, which would only write the same drafts
    // again.
    cancelPendingSave();
    ensureHotwordGroupSelection();
    setSelectedGroupLines(terms::lines(m_hotwordLines));

    const QPointer<HotwordEditorViewModel> self(this);
    // The document is built before the coroutine suspends, so edits made during the write are not
    // part of it; they schedule their own save. After the wait the model may be gone, hence the
    // check of self before any member is used.
    auto saving = m_hotwordStore.save(documentFromDrafts());
    const auto saved = co_await saving;
    if (!self)
        co_return;
    if (saved)
        setHotwordStatusMessage(countsMessage("Saved", totalHotwordCount(), m_hotwordGroups.size()));
    else
        setHotwordStatusMessage("Failed to save hotwords: " + saved.error().description());
}

QCoro::Task<> HotwordEditorViewModel::reloadHotwords()
{
    const QPointer<HotwordEditorViewModel> self(this);
    // An edit still waiting for its save is saved first, or the reload would
    // bring back the old terms and the save would then write those.
    if (m_saveTask) {
        auto saving = saveHotwords();
        co_await saving;
        if (!self)
            co_return;
    }
    auto loading = m_hotwordStore.load();
    const auto loaded = co_await loading;
    if (!self)
        co_return;
    // A failed load leaves drafts, selection and editor text as they were.
    if (!loaded) {
        setHotwordStatusMessage("Failed to load hotwords: " + loaded.error().description());
        co_return;
    }
    auto drafts = normalizedHotwordGroups(*loaded);
    if (drafts.empty())
        drafts.push_back(dashboardGroup());
    setHotwordGroups(std::move(drafts));

    // Looked up only after the new groups are in place, since the selected group may be absent
    // from the loaded document. The list has at least one group by now, so front() exists.
    const bool kept = m_selectedHotwordGroupID &&
                      std::any_of(m_hotwordGroups.begin(), m_hotwordGroups.end(),
                                  [&](const HotwordGroupDraft &g) { return g.id == *m_selectedHotwordGroupID; });
    setSelectedHotwordGroupID(kept ? m_selectedHotwordGroupID : std::optional(m_hotwordGroups.front().id));
    syncEditorFromSelectedGroup();
    setHotwordStatusMessage(countsMessage("Loaded", totalHotwordCount(), m_hotwordGroups.size()));
}

void HotwordEditorViewModel::reload()
{
    // Kept apart from m_saveTask, so an edit made while loading does not cancel the load.
    m_tasks.start([this](async::CancellationToken) { return reloadHotwords(); });
}

void HotwordEditorViewModel::importHotwords(const QString &text)
{
    // The temporary string lives until the end of this full expression, so the view stays valid
    // for the whole call.
    importHotwords(std::string_view(text.toStdString()));
}

void HotwordEditorViewModel::importHotwords(std::string_view text)
{
    ensureHotwordGroupSelection();
    const auto parsed = terms::lines(text);
    // Existing terms come first and win over imported duplicates: with "a" and "b" in the group,
    // importing "b" and "c" leaves "a", "b", "c". The message counts the lines parsed, here 2.
    auto merged = selectedGroupLines();
    merged.insert(merged.end(), parsed.begin(), parsed.end());
    setSelectedGroupLines(terms::uniquePreservingOrder(merged));
    // The sync sets the text under the flag, which suppresses the usual scheduling; that is why
    // the save is scheduled explicitly at the end.
    syncEditorFromSelectedGroup();
    setHotwordStatusMessage("Imported " + std::to_string(parsed.size()) + " hotwords into selected group.");
    // Saved like an edit, so imported terms are not lost when the application
    // quits before the next edit.
    scheduleHotwordSave();
}

QString HotwordEditorViewModel::exportHotwordsText()
{
    return QString::fromStdString(exportHotwords());
}

// Takes the editor text into its draft first, so the export matches what is on screen, but saves
// nothing. Groups are flattened in order, disabled ones included: "a", "b" and "b", "c" give the
// three lines "a", "b", "c".
std::string HotwordEditorViewModel::exportHotwords()
{
    setSelectedGroupLines(terms::lines(m_hotwordLines));
    std::vector<std::string> all;
    for (const auto &group : m_hotwordGroups)
        all.insert(all.end(), group.lines.begin(), group.lines.end());
    return joinLines(terms::uniquePreservingOrder(all));
}

void HotwordEditorViewModel::refreshHotwordBudgetStatus()
{
    // Measures only the text in the editor, not the other groups. Without terms the message and
    // both flags are cleared.
    const auto editorTerms = terms::lines(m_hotwordLines);
    if (editorTerms.empty()) {
        setBudget({}, false, false);
        return;
    }
    const auto result = domain::HotwordPromptBuilder::buildContext(editorTerms, kPromptBudget);
    const bool truncated = result.truncatedCount >= 1;
    double share = 0;
    long long percent = 0;
    if (result.characterBudget >= 1) {
        share = static_cast<double>(result.characterCount) / static_cast<double>(result.characterBudget);
        // Capped for display: 450 of 600 characters gives 75%, and anything over the budget shows
        // 100%. A budget below 1 skips the division and leaves 0%.
        percent = static_cast<long long>(std::round(std::min(share, 1.0) * 100));
    }
    // Near-limit and truncated exclude each other, so at most one of the two flags is set.
    const bool nearLimit = result.characterBudget >= 1 && share >= kNearLimitShare && !truncated;
    std::string message;
    if (!truncated) {
        message = "Prompt budget: " + std::to_string(result.characterCount) + "/" +
                  std::to_string(std::max<long long>(result.characterBudget, 1)) + " chars (" +
                  std::to_string(percent) + "%).";
    } else {
        message = "Prompt budget reached (" + std::to_string(percent) + "%): using " +
                  std::to_string(result.includedTerms.size()) + "/" + std::to_string(result.normalizedTermCount) +
                  " terms.";
    }
    setBudget(std::move(message), nearLimit, truncated);
}

// Sums the groups as they stand: disabled groups count, and a term found in two groups counts
// twice.
std::size_t HotwordEditorViewModel::totalHotwordCount() const
{
    std::size_t total = 0;
    for (const auto &group : m_hotwordGroups)
        total += group.lines.size();
    return total;
}

// Keeps the groups in document order, including those left without terms, and takes nothing but
// the text from each entry.
std::vector<HotwordGroupDraft> HotwordEditorViewModel::normalizedHotwordGroups(const domain::HotwordDocument &document)
{
    std::vector<HotwordGroupDraft> drafts;
    for (const auto &group : document.groups) {
        std::vector<std::string> texts;
        for (const auto &entry : group.entries)
            texts.push_back(entry.text);
        drafts.push_back(HotwordGroupDraft{group.id, group.name, group.enabled, terms::normalizedTerms(texts)});
    }
    return drafts;
}

} // namespace quillo::mainui::dashboard::viewmodels
