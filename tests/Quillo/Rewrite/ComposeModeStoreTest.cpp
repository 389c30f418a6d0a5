/*
 * Checks how the store of compose modes keeps its list and selection in a settings file. Each test
 * opens a store over a file in a temporary folder, changes it or plants raw values in the
 * settings, and often restarts to see what is read back. A write observer records every key
 * written, which lets the tests tell a silent change from a saved one. Built-in modes are always
 * listed first but are not stored, so a user's first mode is at index 2 in the list and index 0 in
 * storage.
 */
#include "quillo/rewrite/ComposeModeStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "quillo/async/ManualClock.h"

namespace quillo::rewrite {
namespace {

using settings::UserDefaults;

// The rewrite mode's id as it appears in the settings, for comparing the stored selection as text.
const std::string kRewriteId = "00000000-0000-0000-0000-000000000001";

// A store over a real settings file that can be closed and opened again, as
// at a restart of the application.
class ComposeModeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        open();
    }

    // The old store goes before the settings it refers to are replaced. The observer is installed
    // before the new store is built, so writes made by the store's constructor are recorded too.
    void open()
    {
        store.reset();
        defaults = UserDefaults::openFile(path(), clock);
        writes.clear();
        defaults->setWriteObserver([this](std::string_view key, const settings::DefaultsValue *) {
            writes.emplace_back(key);
        });
        store = std::make_unique<ComposeModeStore>(*defaults);
    }

    // The flush comes first so that the reopened file has the latest values. Since open() clears
    // the record, writes afterwards holds only what the new store wrote while loading.
    void restart()
    {
        ASSERT_TRUE(defaults->flush());
        store.reset();
        defaults.reset();
        open();
    }

    std::filesystem::path path() const { return std::filesystem::path(dir.path().toStdString()) / "settings.json"; }

    // Null means that nothing was ever saved, while an empty array means that a save took place
    // with no user modes to keep.
    nlohmann::json storedModes() const
    {
        const auto bytes = defaults->data(ComposeModeKeys::composeModes);
        return bytes ? nlohmann::json::parse(*bytes) : nlohmann::json();
    }

    QTemporaryDir dir;
    async::ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    // Declared after the settings it refers to, so it is destroyed before them.
    std::unique_ptr<ComposeModeStore> store;
    std::vector<std::string> writes;
};

TEST_F(ComposeModeStoreTest, FirstStartOffersTheBuiltInsAndWritesNothing)
{
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);
    EXPECT_EQ(store->selectedMode(), ComposeMode::rewrite());
    EXPECT_TRUE(writes.empty());
    EXPECT_FALSE(defaults->contains(ComposeModeKeys::composeModes));
    EXPECT_FALSE(defaults->contains(ComposeModeKeys::selectedComposeModeId));
}

TEST_F(ComposeModeStoreTest, AddedModeIsStoredAloneAndItsSelectionSurvivesARestart)
{
    QSignalSpy modesChanged(store.get(), &ComposeModeStore::modesChanged);
    store->addMode("Mail", "", "#123456");
    // Two built-ins plus the new one, which is appended and does not become the selected mode.
    ASSERT_EQ(store->modes().size(), 3u);
    EXPECT_EQ(modesChanged.count(), 1);
    const ComposeMode added = store->modes()[2];
    EXPECT_FALSE(added.isBuiltin);
    EXPECT_EQ(added.name, "Mail");
    EXPECT_EQ(added.systemPrompt, "");
    EXPECT_NE(added.id, ComposeMode::rewrite().id);
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);

    const auto stored = storedModes();
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (nlohmann::json{{"id", added.id.toString()},
                                         {"name", "Mail"},
                                         {"systemPrompt", ""},
                                         {"colorHex", "#123456"},
                                         {"isBuiltin", false}}));
    EXPECT_EQ(stored[0]["id"].get<std::string>(), added.id.toString()); // upper case

    store->selectMode(added.id);
    restart();
    EXPECT_EQ(store->modes().size(), 3u);
    EXPECT_EQ(store->modes()[2], added);
    EXPECT_EQ(store->selectedModeID(), added.id);

    // Deleting the selected mode moves the selection back to rewrite and saves that as well, so no
    // stale id stays behind.
    store->deleteMode(added.id);
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);
    EXPECT_EQ(defaults->string(ComposeModeKeys::selectedComposeModeId), kRewriteId);
    EXPECT_EQ(storedModes(), nlohmann::json::array());
}

TEST_F(ComposeModeStoreTest, BuiltInModesCannotBeChangedOrRemoved)
{
    store->updateMode(ComposeMode::rewrite().id, "X", "Y", "#000000");
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
    EXPECT_TRUE(writes.empty()); // nothing saved for an update that found nothing

    store->selectMode(ComposeMode::translate().id);
    // The built-in stays in the list, yet the selection still returns to rewrite.
    store->deleteMode(ComposeMode::translate().id);
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);
    EXPECT_EQ(storedModes(), nlohmann::json::array()); // a delete always saves
}

TEST_F(ComposeModeStoreTest, UpdateTellsEachFieldChangeAndKeepsThePlace)
{
    store->addMode("A", "a", "#111111");
    store->addMode("B", "b", "#222222");
    const Uuid id = store->modes()[2].id;
    // Created after the two adds so that it counts the update alone: one signal each for name,
    // prompt and colour.
    QSignalSpy modesChanged(store.get(), &ComposeModeStore::modesChanged);
    store->updateMode(id, "A2", "a2", "#333333");
    EXPECT_EQ(modesChanged.count(), 3);
    EXPECT_EQ(store->modes()[2], (ComposeMode{id, "A2", "a2", "#333333", false}));
    EXPECT_EQ(store->modes()[3].name, "B");
    EXPECT_EQ(storedModes()[0]["name"], "A2");

    // An unknown id changes nothing.
    store->updateMode(Uuid::random(), "Z", "z", "#444444");
    EXPECT_EQ(store->modes()[2].name, "A2");
}

// Choosing the current mode again still saves it, which is how a default selection gets into the
// settings, but no signal is sent because nothing changed. An id that names no mode is ignored
// without a write.
TEST_F(ComposeModeStoreTest, SelectingTheSelectedModeWritesAgainWithoutNotice)
{
    QSignalSpy selected(store.get(), &ComposeModeStore::selectedModeIDChanged);
    store->selectMode(ComposeMode::rewrite().id);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(writes, std::vector<std::string>{"selectedComposeModeId"});
    EXPECT_EQ(defaults->string(ComposeModeKeys::selectedComposeModeId), kRewriteId);

    writes.clear();
    store->selectMode(Uuid::random());
    EXPECT_TRUE(writes.empty());
    store->selectMode(ComposeMode::translate().id);
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(ComposeModeStoreTest, OneMalformedElementDropsTheStoredModesUntilTheNextAdd)
{
    // The second element has no systemPrompt. The array is decoded as a whole, so the valid first
    // element is lost with it.
    const std::string bad = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Good","systemPrompt":"p","colorHex":"#111111","isBuiltin":false},)"
                            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE","name":"Bad","colorHex":"#111111","isBuiltin":false}])";
    defaults->setData(ComposeModeKeys::composeModes, bad);
    restart();
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
    EXPECT_EQ(defaults->data(ComposeModeKeys::composeModes), bad); // left untouched

    // The save replaces the unreadable value with the modes in memory, so "Good" is gone from
    // storage from here on.
    store->addMode("New", "p", "#FFFFFF");
    const auto stored = storedModes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "New");
}

TEST_F(ComposeModeStoreTest, StoredBuiltinFlaggedModeIsListedButNeverSavedOrChanged)
{
    // The lower-case id and the unknown "extra" key are both accepted; the id is printed in upper
    // case once read.
    const std::string stored = R"([{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Old","systemPrompt":"p",)"
                               R"("colorHex":"#111111","isBuiltin":true,"extra":1}])";
    defaults->setData(ComposeModeKeys::composeModes, stored);
    restart();
    ASSERT_EQ(store->modes().size(), 3u);
    const ComposeMode old = store->modes()[2];
    EXPECT_TRUE(old.isBuiltin);
    EXPECT_EQ(old.id.toString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    store->updateMode(old.id, "X", "x", "#000000");
    store->deleteMode(old.id);
    EXPECT_EQ(store->modes()[2], old);
    // The refused delete still saved, and a save skips modes flagged as built-in, so the mode
    // remains in memory but is no longer in storage.
    EXPECT_EQ(storedModes(), nlohmann::json::array());
}

TEST_F(ComposeModeStoreTest, StoredSelectionIsTakenOnlyWhenItNamesAMode)
{
    defaults->setString(ComposeModeKeys::selectedComposeModeId, "00000000-0000-0000-0000-000000000002");
    restart();
    EXPECT_EQ(store->selectedModeID(), ComposeMode::translate().id);
    EXPECT_EQ(writes, std::vector<std::string>{"selectedComposeModeId"}); // written back in upper case

    // A well-formed id that matches no mode: the selection falls back to rewrite in memory, while
    // the stored value is left as it was.
    const std::string stale = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    defaults->setString(ComposeModeKeys::selectedComposeModeId, stale);
    restart();
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(defaults->string(ComposeModeKeys::selectedComposeModeId), stale);

    defaults->setString(ComposeModeKeys::selectedComposeModeId, "not a uuid");
    restart();
    EXPECT_EQ(store->selectedModeID(), ComposeMode::rewrite().id);
}

TEST_F(ComposeModeStoreTest, AModesValueThatIsNotDataIsIgnored)
{
    // Stored as a string, whereas the store keeps its modes as data.
    defaults->setString(ComposeModeKeys::composeModes, "[]");
    restart();
    EXPECT_EQ(store->modes(), ComposeMode::builtins());
}

TEST_F(ComposeModeStoreTest, AnOutsideSelectionOfNoModeFallsBackToRewrite)
{
    // Unlike selectMode, the setter takes an id that names no mode, so selectedMode() has to cope
    // with a failed lookup.
    store->setSelectedModeID(Uuid::random());
    EXPECT_EQ(store->selectedMode(), ComposeMode::rewrite());
}

} // namespace
} // namespace quillo::rewrite
