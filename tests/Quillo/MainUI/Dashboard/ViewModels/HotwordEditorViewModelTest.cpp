/*
 * Drives the hotword editor's model from typed text, imports and reloads through to the JSON file
 * its store writes, then reads that file back. An edit changes the model's groups at once but
 * reaches the file only with a save, which the tests bring about by moving a manual clock 500 ms
 * past the last edit. Loads and saves are asynchronous, so tests run them to completion or wait
 * for the status message that reports the end. Tests that touch groups reload first, since the
 * groups come from the store's document.
 */
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "quillo/async/ManualClock.h"
#include "quillo/async/MainThread.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

using namespace std::chrono_literals;
using settings::ProviderStore;
using settings::SettingsStore;
using settings::UserDefaults;

// Fixed ids let a test write a group, reload it and still name it when it selects a group or
// checks the selection.
const Uuid kFirst = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kSecond = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// An enabled entry without pinyin. The random id keeps two entries of equal text distinct, as with
// "shared" in the export test.
domain::HotwordEntry entry(std::string text)
{
    return domain::HotwordEntry{Uuid::random(), std::move(text), std::nullopt, true};
}

// Real stores: settings over in-memory defaults, the hotword store over a file
// in a temporary folder; the save delay on a manual clock.
class HotwordEditorViewModelTest : public ::testing::Test {
protected:
    HotwordEditorViewModelTest()
    {
        settings = std::make_unique<SettingsStore>(*defaults, providers);
        vm = std::make_unique<HotwordEditorViewModel>(*settings, store, clock);
    }

    // Needs folder to exist already, as the initializer of store calls it during construction.
    std::filesystem::path file() const { return folder.path() / "hotwords.json"; }

    // Each write moves the file's time on by a second, so the store sees the
    // change even when two writes fall within one tick of the file system.
    void write(const domain::HotwordDocument &document) { writeText(domain::encodeHotwordDocument(document)); }
    void writeText(const std::string &text)
    {
        // The stream is a temporary, so the file is flushed and closed at the semicolon. Setting
        // the time before that would let the late write replace it.
        std::ofstream(file()) << text;
        std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() +
                                                     std::chrono::seconds(++writes));
    }

    // Goes past the store to what is really on disk. Text that doesn't decode fails the test and
    // yields an empty document.
    domain::HotwordDocument readFile() const
    {
        std::ifstream in(file());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = domain::decodeHotwordDocument(text);
        EXPECT_TRUE(decoded) << text;
        return decoded ? *decoded : domain::HotwordDocument{};
    }

    void reload() { async::runToCompletion(vm->reloadHotwords()); }

    // Advances the clock by `by` and, when a save is due, waits (with a
    // generous bound) until the store has answered it.
    void advanceAndAwaitSave(async::Duration by)
    {
        // The spy must be in place before the clock moves, or a save that ends inside advance
        // would go unseen. The ASSERT leaves only this helper, so the calling test goes on after a
        // failure.
        QSignalSpy status(vm.get(), &HotwordEditorViewModel::hotwordStatusMessageChanged);
        clock.advance(by);
        ASSERT_TRUE(status.count() > 0 || status.wait(10000)) << "no save finished";
    }

    // Declaration order matters: store takes its path from folder, and providers refers to
    // defaults. Destruction runs backwards, so the model goes first and can still write a pending
    // save through store into an existing folder.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ProviderStore providers{*defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    std::unique_ptr<SettingsStore> settings;
    hotword::HotwordStore store{file()};
    std::unique_ptr<HotwordEditorViewModel> vm;
    int writes = 0;
};

TEST_F(HotwordEditorViewModelTest, EmptyDocumentGivesOneSelectedDashboardGroup)
{
    reload();
    ASSERT_EQ(vm->hotwordGroups().size(), 1u);
    const auto &group = vm->hotwordGroups().front();
    EXPECT_EQ(group.name, "Dashboard");
    EXPECT_TRUE(group.enabled);
    EXPECT_TRUE(group.lines.empty());
    EXPECT_EQ(vm->selectedHotwordGroupID(), group.id);
    EXPECT_EQ(vm->hotwordLines(), "");
    EXPECT_EQ(vm->hotwordBudgetMessage(), "");
    EXPECT_EQ(vm->hotwordStatusMessage(), "Loaded 0 hotwords in 1 groups.");
    EXPECT_FALSE(vm->hasPendingSave());
    EXPECT_TRUE(readFile().groups.empty()); // the new group reaches the file only with a save
}

TEST_F(HotwordEditorViewModelTest, EditKeepsTheTextAndSavesCleanTermsOnce)
{
    reload();
    // Four lines, with a blank, a repeat and outer spaces. The editor keeps them as typed, while
    // the group's lines come down to two terms.
    const std::string typed = "Quillo\n\n  Kubernetes  \nQuillo";
    vm->setHotwordLines(typed);
    EXPECT_EQ(vm->hotwordLines(), typed);
    EXPECT_EQ(vm->hotwordGroups().front().lines, (std::vector<std::string>{"Quillo", "Kubernetes"}));
    advanceAndAwaitSave(500ms);
    EXPECT_EQ(vm->hotwordStatusMessage(), "Saved 2 hotwords in 1 groups.");
    const auto saved = readFile();
    ASSERT_EQ(saved.groups.size(), 1u);
    EXPECT_EQ(saved.groups[0].name, "Dashboard");
    ASSERT_EQ(saved.groups[0].entries.size(), 2u);
    EXPECT_EQ(saved.groups[0].entries[0].text, "Quillo");
    EXPECT_EQ(saved.groups[0].entries[1].text, "Kubernetes");
    EXPECT_EQ(vm->hotwordLines(), typed);
}

TEST_F(HotwordEditorViewModelTest, EditsInABurstGiveOneSaveAfterTheLast)
{
    reload();
    QSignalSpy status(vm.get(), &HotwordEditorViewModel::hotwordStatusMessageChanged);
    vm->setHotwordLines("one");
    clock.advance(300ms);
    vm->setHotwordLines("one\ntwo");
    clock.advance(300ms);
    // By now 600 ms have passed since the first edit but only 300 since the second. A delay that
    // the second edit didn't restart would have run out, and draining the events lets such a save
    // show itself.
    async::drainEvents();
    EXPECT_EQ(status.count(), 0);
    EXPECT_TRUE(vm->hasPendingSave());
    EXPECT_TRUE(readFile().groups.empty());
    advanceAndAwaitSave(200ms);
    EXPECT_EQ(vm->hotwordStatusMessage(), "Saved 2 hotwords in 1 groups.");
    EXPECT_EQ(readFile().groups[0].entries.size(), 2u);
    EXPECT_FALSE(vm->hasPendingSave());
}

TEST_F(HotwordEditorViewModelTest, BlankGroupNameIsWrittenUntitledAndEntriesComeBackFresh)
{
    // A save builds entries from the lines of text alone, so this entry's id, pinyin and disabled
    // flag are expected to be gone afterwards.
    domain::HotwordEntry old{Uuid::random(), "pinyin term", std::string("pin yin"), false};
    write({{domain::HotwordGroup{kFirst, "   ", {old}, false}}});
    reload();
    EXPECT_EQ(vm->hotwordGroups().front().lines, std::vector<std::string>{"pinyin term"});
    EXPECT_EQ(vm->hotwordLines(), "pinyin term");
    async::runToCompletion(vm->saveHotwords());
    const auto saved = readFile();
    ASSERT_EQ(saved.groups.size(), 1u);
    EXPECT_EQ(saved.groups[0].name, "Untitled");
    EXPECT_FALSE(saved.groups[0].enabled); // the group's flag is carried
    ASSERT_EQ(saved.groups[0].entries.size(), 1u);
    const auto &fresh = saved.groups[0].entries[0];
    EXPECT_EQ(fresh.text, "pinyin term");
    EXPECT_TRUE(fresh.enabled);
    EXPECT_FALSE(fresh.pinyin);
    EXPECT_NE(fresh.id, old.id);
    // The substitute name goes only into the saved document; the model keeps the blank one.
    EXPECT_EQ(vm->hotwordGroups().front().name, "   ");
}

// Terms of exactly `length` characters that differ in their number: 97 gives "t1000" and 92 times
// x. A length below 5 would cut into the number and could make terms equal.
std::vector<std::string> numberedTerms(int count, std::size_t length)
{
    std::vector<std::string> terms;
    for (int i = 0; i < count; ++i) {
        std::string term = "t" + std::to_string(1000 + i);
        term.resize(length, 'x');
        terms.push_back(term);
    }
    return terms;
}

std::string joined(const std::vector<std::string> &terms)
{
    std::string text;
    for (const auto &term : terms)
        text += term + "\n";
    return text;
}

TEST_F(HotwordEditorViewModelTest, BudgetLineMeasuresTheEditedTerms)
{
    reload();
    struct Case {
        std::string text;
        std::string message;
        bool nearLimit;
        bool truncated;
    };
    for (const Case &c : {
             // The figures fit 130 characters plus, for each term, its length and 3: "abc" gives
             // 130 + 3 + 3 = 136, and 64 terms of 97 give 130 + 64 * 100 = 6530. That is 79.7%,
             // shown as 80% but not yet near the limit; 65 terms make 80.9% and are. With 81 terms
             // the sum would be 8230, over 8192, so 80 are used: 8130 characters, or 99%. The
             // near-limit flag is then off, as the truncated flag takes over.
             Case{"abc", "Prompt budget: 136/8192 chars (2%).", false, false},
             Case{"中文字", "Prompt budget: 136/8192 chars (2%).", false, false}, // characters, not bytes
             Case{joined(numberedTerms(64, 97)), "Prompt budget: 6530/8192 chars (80%).", false, false},
             Case{joined(numberedTerms(65, 97)), "Prompt budget: 6630/8192 chars (81%).", true, false},
             Case{joined(numberedTerms(81, 97)), "Prompt budget reached (99%): using 80/81 terms.", false, true},
             Case{"\n  \n", "", false, false},
         }) {
        vm->setHotwordLines(c.text);
        EXPECT_EQ(vm->hotwordBudgetMessage(), c.message) << c.text.substr(0, 20);
        EXPECT_EQ(vm->hotwordBudgetNearLimit(), c.nearLimit) << c.text.substr(0, 20);
        EXPECT_EQ(vm->hotwordBudgetTruncated(), c.truncated) << c.text.substr(0, 20);
    }
}

TEST_F(HotwordEditorViewModelTest, ImportMergesIntoTheSelectedGroupAndIsSaved)
{
    write({{domain::HotwordGroup{kFirst, "Main", {entry("alpha"), entry("beta")}, true}}});
    reload();
    // Both terms are there already, so the group keeps its order. The message still says 2,
    // because it counts the terms in the imported text and not those added.
    vm->importHotwords(std::string("beta\nalpha"));
    EXPECT_EQ(vm->hotwordGroups().front().lines, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(vm->hotwordStatusMessage(), "Imported 2 hotwords into selected group.");

    vm->importHotwords(std::string());
    EXPECT_EQ(vm->hotwordStatusMessage(), "Imported 0 hotwords into selected group.");

    // Lines end at CRLF and at the Unicode line separator U+2028. Of the three terms only gamma
    // and delta are appended.
    vm->importHotwords(std::string("gamma\r\n beta \u2028delta"));
    EXPECT_EQ(vm->hotwordLines(), "alpha\nbeta\ngamma\ndelta");
    EXPECT_EQ(vm->hotwordStatusMessage(), "Imported 3 hotwords into selected group.");
    // The import is saved like an edit, without a further keystroke.
    EXPECT_TRUE(vm->hasPendingSave());
    advanceAndAwaitSave(500ms);
    EXPECT_EQ(readFile().groups[0].entries.size(), 4u);
}

TEST_F(HotwordEditorViewModelTest, ExportListsEveryTermOnce)
{
    write({{domain::HotwordGroup{kFirst, "One", {entry("shared"), entry("first")}, true},
            domain::HotwordGroup{kSecond, "Two", {entry("second"), entry("shared")}, false}}});
    reload();
    EXPECT_EQ(vm->exportHotwords(), "shared\nfirst\nsecond");
    // Empties group One, selected by the load. "shared" is then left only in group Two, so it
    // moves behind "second"; that group is exported although it is disabled.
    vm->setHotwordLines("");
    EXPECT_EQ(vm->exportHotwordsText(), QString("second\nshared"));
    advanceAndAwaitSave(1s); // the edit is saved before another program writes
    write({});
    reload();
    EXPECT_EQ(vm->exportHotwords(), "");
}

TEST_F(HotwordEditorViewModelTest, ReloadKeepsTheSelectionWhileItsGroupExists)
{
    write({{domain::HotwordGroup{kFirst, "One", {entry("a")}, true},
            domain::HotwordGroup{kSecond, "Two", {entry("b"), entry("c")}, true}}});
    reload();
    EXPECT_EQ(vm->selectedHotwordGroupID(), kFirst);
    vm->setSelectedHotwordGroupID(kSecond);
    EXPECT_EQ(vm->hotwordLines(), "b\nc");
    EXPECT_FALSE(vm->hasPendingSave()); // filling the editor is no edit
    reload();
    EXPECT_EQ(vm->selectedHotwordGroupID(), kSecond);
    EXPECT_EQ(vm->hotwordStatusMessage(), "Loaded 3 hotwords in 2 groups.");

    // The selected group is missing from the new file, so the selection falls back to the first
    // group and the editor is refilled from it.
    write({{domain::HotwordGroup{kFirst, "One", {entry("a")}, true}}});
    reload();
    EXPECT_EQ(vm->selectedHotwordGroupID(), kFirst);
    EXPECT_EQ(vm->hotwordLines(), "a");
}

TEST_F(HotwordEditorViewModelTest, LoadFailureChangesNothingButTheMessage)
{
    write({{domain::HotwordGroup{kFirst, "One", {entry("a")}, true}}});
    reload();
    writeText("{not json");
    reload();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the error text open.
    EXPECT_EQ(vm->hotwordStatusMessage().rfind("Failed to load hotwords: ", 0), 0u) << vm->hotwordStatusMessage();
    EXPECT_EQ(vm->hotwordLines(), "a");
    EXPECT_EQ(vm->hotwordGroups().size(), 1u);
}

TEST_F(HotwordEditorViewModelTest, SwitchesMirrorTheSettings)
{
    QSignalSpy changed(vm.get(), &HotwordEditorViewModel::hotwordCorrectionEnabledChanged);
    vm->setHotwordCorrectionEnabled(true);
    vm->setHotwordCorrectionEnabled(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(settings->hotwordCorrectionEnabled());
    vm->setDisableHotwordsInComposeMode(true);
    EXPECT_TRUE(settings->disableHotwordsInComposeMode());

    settings->setHotwordCorrectionEnabled(false); // not copied back
    EXPECT_TRUE(vm->hotwordCorrectionEnabled());
    // A model takes its values from the settings when it is built, so this one sees the false that
    // the older one missed.
    HotwordEditorViewModel fresh(*settings, store, clock);
    EXPECT_FALSE(fresh.hotwordCorrectionEnabled());
    EXPECT_TRUE(fresh.disableHotwordsInComposeMode());
}

TEST_F(HotwordEditorViewModelTest, DestroyingTheModelWritesAPendingSave)
{
    reload();
    vm->setHotwordLines("unsaved\nedit");
    ASSERT_TRUE(vm->hasPendingSave());
    // The clock hasn't moved, so the write has to come from the destructor.
    vm.reset();
    // Written by the time the model is gone: nothing runs after a quit.
    const auto document = readFile();
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0].entries.size(), 2u);
    EXPECT_EQ(document.groups[0].entries[0].text, "unsaved");
    EXPECT_EQ(document.groups[0].entries[1].text, "edit");
}

TEST_F(HotwordEditorViewModelTest, ReloadWithinTheSaveDelayKeepsTheEdit)
{
    write({{domain::HotwordGroup{kFirst, "One", {entry("old")}, true}}});
    reload();
    vm->setHotwordLines("old\nnew");
    ASSERT_TRUE(vm->hasPendingSave());
    reload(); // the page shown again
    EXPECT_FALSE(vm->hasPendingSave());
    EXPECT_EQ(vm->hotwordLines(), "old\nnew");
    // Gives a leftover save the chance to run and put older content back over the edit.
    clock.advance(1s);
    async::drainEvents();
    const auto document = readFile();
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0].entries.size(), 2u);
    EXPECT_EQ(document.groups[0].entries[1].text, "new");
}

} // namespace
} // namespace quillo::mainui::dashboard::viewmodels
