// The hotword store on real files in a temporary folder: first load, the
// modification-time cache, deletion, failures that keep the cache, atomic
// replacement with private modes, serial order of overlapping calls, and
// read-modify-write calls that lose no write.
#include "quillo/hotword/HotwordStore.h"

#include "quillo/async/MainThread.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillo;
using namespace quillo::hotword;
using namespace quillo::domain;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

HotwordDocument documentWith(std::vector<std::string> terms, bool enabled = true)
{
    HotwordGroup group{Uuid::random(), "Names", {}, enabled};
    for (auto &term : terms)
        group.entries.push_back({Uuid::random(), std::move(term), std::nullopt, true});
    return {{group}};
}

std::string read(const std::filesystem::path &path)
{
    return *files::readFile(path);
}

// Rewrites the file behind the store's back, keeping or moving its time.
void rewrite(const std::filesystem::path &path, std::string_view bytes, std::optional<std::filesystem::file_time_type> time)
{
    ASSERT_TRUE(files::writeFileAtomically(path, bytes));
    if (time)
        std::filesystem::last_write_time(path, *time);
}

class HotwordStoreTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    std::filesystem::path file = temp / "data" / "Quillo" / "hotwords.json";
};

TEST_F(HotwordStoreTest, FirstLoadCreatesThePrivateFolderAndAnEmptyFile)
{
    HotwordStore store(file);
    const auto loaded = async::runToCompletion(store.load());
    ASSERT_TRUE(loaded) << loaded.error().description();
    EXPECT_EQ(*loaded, HotwordDocument::empty());
    EXPECT_EQ(read(file), "{\n  \"groups\" : []\n}");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
}

TEST_F(HotwordStoreTest, SaveWritesTheExactBytesAtomicallyAndPrivately)
{
    HotwordStore store(file);
    auto document = documentWith({"通义千问", "CI/CD"});
    document.groups[0].entries[0].pinyin = "tong yi";
    ASSERT_TRUE(async::runToCompletion(store.save(document)));
    EXPECT_EQ(read(file), encodeHotwordDocument(document));
    EXPECT_NE(read(file).find("\"text\" : \"CI\\/CD\""), std::string::npos);
    EXPECT_EQ(modeOf(file), 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), std::filesystem::directory_iterator()), 1);

    HotwordStore fresh(file);
    EXPECT_EQ(*async::runToCompletion(fresh.load()), document);
}

TEST_F(HotwordStoreTest, UnchangedModificationTimeServesTheCacheAndANewTimeReadsTheFile)
{
    HotwordStore store(file);
    const auto first = documentWith({"alpha"});
    ASSERT_TRUE(async::runToCompletion(store.save(first)));
    const auto time = std::filesystem::last_write_time(file);

    // Changed bytes with the old time: the cached document, the file unread.
    const auto second = documentWith({"beta"});
    rewrite(file, encodeHotwordDocument(second), time);
    EXPECT_EQ(*async::runToCompletion(store.load()), first);

    // Another program's edit with a new time is picked up.
    rewrite(file, encodeHotwordDocument(second), time + 1s);
    EXPECT_EQ(*async::runToCompletion(store.load()), second);
}

TEST_F(HotwordStoreTest, FailedDecodeKeepsTheCache)
{
    HotwordStore store(file);
    const auto good = documentWith({"alpha"});
    ASSERT_TRUE(async::runToCompletion(store.save(good)));
    const auto time = std::filesystem::last_write_time(file);

    rewrite(file, R"({"groups":[{"id":"ABCDEF01-2345-4678-89AB-CDEF01234567","name":"g","entries":[]}]})", time + 1s);
    const auto failed = async::runToCompletion(store.load());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, HotwordStoreErrorKind::decodeFailed);
    EXPECT_NE(failed.error().description().find("groups[0].enabled"), std::string::npos);

    // Back at the cached time the cached document is still there.
    std::filesystem::last_write_time(file, time);
    EXPECT_EQ(*async::runToCompletion(store.load()), good);
}

TEST_F(HotwordStoreTest, DeletedFileComesBackEmptyAndTheOldCacheIsDropped)
{
    HotwordStore store(file);
    ASSERT_TRUE(async::runToCompletion(store.save(documentWith({"alpha"}))));
    std::filesystem::remove(file);
    EXPECT_EQ(*async::runToCompletion(store.load()), HotwordDocument::empty());
    EXPECT_EQ(read(file), encodeHotwordDocument(HotwordDocument::empty()));
}

TEST_F(HotwordStoreTest, EnabledTerms)
{
    HotwordStore store(file);
    auto document = documentWith({" Quillo ", "通义千问"});
    document.groups.push_back(documentWith({"hidden"}, false).groups[0]);
    document.groups.push_back(documentWith({"Quillo", "libfst"}).groups[0]);
    document.groups[0].entries[1].enabled = false;
    ASSERT_TRUE(async::runToCompletion(store.save(document)));
    const auto terms = async::runToCompletion(store.enabledTerms());
    ASSERT_TRUE(terms);
    EXPECT_EQ(*terms, (std::vector<std::string>{"Quillo", "libfst"}));
}

TEST_F(HotwordStoreTest, OverlappingCallsRunOneAtATimeInOrder)
{
    HotwordStore store(file);
    std::vector<HotwordDocument> documents;
    for (int i = 0; i < 20; ++i)
        documents.push_back(documentWith({"term" + std::to_string(i)}));
    // Start everything before awaiting anything: each call is queued on the
    // store's executor in call order.
    std::vector<QCoro::Task<Result<void, HotwordStoreError>>> saves;
    std::vector<QCoro::Task<Result<HotwordDocument, HotwordStoreError>>> loads;
    for (const auto &document : documents) {
        saves.push_back(store.save(document));
        loads.push_back(store.load());
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_TRUE(async::runToCompletion(std::move(saves[i])));
        const auto loaded = async::runToCompletion(std::move(loads[i]));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, documents[i]) << i;
    }
}

TEST_F(HotwordStoreTest, UnusableFolderFailsLoadAndSave)
{
    ASSERT_TRUE(files::writeFileAtomically(temp / "plain-file", "x"));
    HotwordStore store(temp / "plain-file" / "hotwords.json");
    const auto loaded = async::runToCompletion(store.load());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, HotwordStoreErrorKind::folderFailed);
    const auto saved = async::runToCompletion(store.save(documentWith({"x"})));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, HotwordStoreErrorKind::folderFailed);
}

TEST_F(HotwordStoreTest, WriteFailureLeavesThePreviousFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    HotwordStore store(file);
    const auto first = documentWith({"alpha"});
    ASSERT_TRUE(async::runToCompletion(store.save(first)));
    ::chmod(file.parent_path().c_str(), 0500);
    const auto failed = async::runToCompletion(store.save(documentWith({"beta"})));
    ::chmod(file.parent_path().c_str(), 0700);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, HotwordStoreErrorKind::writeFailed);
    EXPECT_EQ(read(file), encodeHotwordDocument(first));
    EXPECT_EQ(*async::runToCompletion(store.load()), first);
}

TEST_F(HotwordStoreTest, ModifyCallsStartedTogetherEachSeeTheOthersWrites)
{
    HotwordStore store(file);
    ASSERT_TRUE(async::runToCompletion(store.save(documentWith({}))));
    // A load and a save of their own would all read the same empty group and
    // keep only the last term; one call each keeps every term.
    std::vector<QCoro::Task<Result<HotwordDocument, HotwordStoreError>>> changes;
    for (int i = 0; i < 10; ++i) {
        HotwordStore::Change change = [i](HotwordDocument document) {
            document.groups[0].entries.push_back({Uuid::random(), "term" + std::to_string(i), std::nullopt, true});
            return document;
        };
        changes.push_back(store.modify(std::move(change)));
    }
    auto overwrite = store.save(documentWith({"after"}));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto changed = async::runToCompletion(std::move(changes[i]));
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->groups[0].entries.size(), i + 1);
    }
    ASSERT_TRUE(async::runToCompletion(std::move(overwrite)));
    EXPECT_EQ(HotwordTermUtilities::enabledTerms(*async::runToCompletion(store.load())),
              std::vector<std::string>{"after"});
}

TEST_F(HotwordStoreTest, ModifyReturnsAndStoresTheChangedDocument)
{
    HotwordStore store(file);
    const auto changed = async::runToCompletion(store.modify([](HotwordDocument document) {
        document.groups.push_back({Uuid::random(), "New", {}, false});
        return document;
    }));
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->groups.size(), 1u);
    EXPECT_EQ(read(file), encodeHotwordDocument(*changed));
}

TEST_F(HotwordStoreTest, ModifyOfAnUnreadableFileCallsNoChangeAndKeepsTheFile)
{
    ASSERT_TRUE(files::ensurePrivateFolder(file.parent_path()));
    ASSERT_TRUE(files::writeFileAtomically(file, "not a document"));
    HotwordStore store(file);
    bool called = false;
    const auto changed = async::runToCompletion(store.modify([&called](HotwordDocument document) {
        called = true;
        return document;
    }));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, HotwordStoreErrorKind::decodeFailed);
    EXPECT_FALSE(called);
    EXPECT_EQ(read(file), "not a document");
}

TEST(HotwordStoreDefaultsTest, DefaultFileIsInTheDataFolder)
{
    EXPECT_EQ(HotwordStore::defaultFileURL().filename(), "hotwords.json");
    EXPECT_EQ(HotwordStore::defaultFileURL().parent_path(), quillo::paths::resolveFolders().data);
}

} // namespace
