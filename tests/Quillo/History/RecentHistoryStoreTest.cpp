// The recent-history store on real files in a temporary folder: what a load
// makes of damaged files, the tail limit, appends (after a torn last line
// too), compaction, clearing, failures, file modes and change signals.
#include "quillo/history/RecentHistoryStore.h"

#include "quillo/history/HistoryRecord.h"

#include <quillo/testing/TempFolder.h>

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace quillo;
using namespace quillo::history;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Keeps only the permission bits. The struct starts zeroed, so a path that cannot be read gives 0,
// which matches neither 0600 nor 0700.
mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Returns the bytes unchanged, line ends included. A missing file gives the same empty string as
// an empty one.
std::string readAll(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a store opens it.
void writeRaw(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Timestamp at(std::int64_t seconds)
{
    return Timestamp(std::chrono::seconds(seconds));
}

// One record line (without its line feed) for text `t` at second `ts`.
std::string rec(const std::string &t, std::int64_t ts = 1700000000)
{
    // The random id never reaches the line, so the same text and second give the same bytes each
    // time. Tests rely on this when they call rec() again to state what the file should hold.
    std::string line = encodeLine(RecentHistoryItem{Uuid::random(), t, at(ts), RecentHistoryItem::countWords(t), std::nullopt});
    line.pop_back();
    return line;
}

// Puts the end after each piece, the last one too. For a file whose last line has no line feed,
// tests add a bare rec() behind the result.
std::string lines(std::initializer_list<std::string> pieces, const std::string &end = "\n")
{
    std::string out;
    for (const auto &piece : pieces)
        out += piece + end;
    return out;
}

// Keeps the store's own order, which is newest first, the reverse of the order in the file.
std::vector<std::string> texts(const RecentHistoryStore &store)
{
    std::vector<std::string> out;
    for (const auto &item : store.items())
        out.push_back(item.text);
    return out;
}

// Gives each test its own folder and log. Calling open() a second time stands for a restart,
// because the new store knows only what is in the file.
class HistoryStoreTest : public ::testing::Test {
protected:
    // The Quillo folder does not exist at first; either writeRaw or the store has to create it.
    std::filesystem::path file() const { return folder / "Quillo" / "history.jsonl"; }

    std::unique_ptr<RecentHistoryStore> open(int maxHistory = RecentHistoryStore::kDefaultMaxHistory)
    {
        // The store loads in its constructor, so a failed load is already in logged when open()
        // returns. The callback holds this fixture's address, so a store must not outlive the
        // test.
        return std::make_unique<RecentHistoryStore>(RecentHistoryStore::Options{
            file(), maxHistory, [this](const std::string &line) { logged.push_back(line); }});
    }

    quillo::testing::TempFolder folder;
    std::vector<std::string> logged;
};

// Each fixture file and the texts a load makes of it, newest first.
struct LoadCase {
    const char *name;
    std::string contents;
    std::vector<std::string> texts;
};

void PrintTo(const LoadCase &c, std::ostream *out)
{
    *out << c.name;
}

// Adds the parameter through WithParamInterface because the base fixture is a plain Test, which
// TestWithParam could not be combined with.
class HistoryLoadTest : public HistoryStoreTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(HistoryLoadTest, Loads)
{
    writeRaw(file(), GetParam().contents);
    const auto store = open();
    EXPECT_EQ(texts(*store), GetParam().texts);
    // Skipping a damaged line is normal reading and not a failure, so nothing may be logged.
    EXPECT_TRUE(logged.empty());
}

const std::string kLong(5000, 'x'); // longer than one 4096-byte chunk

// A bad line costs only itself, and the records around it still load. The cases with kLong make
// one record span several chunks, with a line feed at its end and without. A last line that lacks
// its line feed is still read and counts as the newest.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HistoryLoadTest,
    ::testing::Values(
        LoadCase{"empty_file", "", {}},
        LoadCase{"newest_first", lines({rec("old"), rec("new")}), {"new", "old"}},
        LoadCase{"crlf_line_ends", lines({rec("a"), rec("b")}, "\r\n"), {"b", "a"}},
        LoadCase{"invalid_utf8_line_skipped", lines({rec("a"), "{\"t\":\"\xFF\xFE\",\"ts\":1,\"wc\":1}", rec("b")}),
                 {"b", "a"}},
        LoadCase{"line_over_4096_bytes_read_whole", lines({rec("a"), rec(kLong), rec("b")}), {"b", kLong, "a"}},
        LoadCase{"only_a_long_line_without_line_feed", rec(kLong + kLong), {kLong + kLong}},
        LoadCase{"two_records_on_one_line_skipped", lines({rec("a"), rec("b") + rec("c"), rec("d")}), {"d", "a"}},
        LoadCase{"wrong_types_skipped",
                 lines({rec("a"), R"({"t":1,"ts":1,"wc":1})", R"({"t":"x","ts":"1","wc":1})",
                        R"({"t":"x","ts":1,"wc":true})", R"({"v":"2","t":"x","ts":1,"wc":1})", "[]", "null"}),
                 {"a"}},
        LoadCase{"ctx_without_final_text_gives_no_item",
                 lines({rec("a"),
                        R"({"t":"gone","ts":1,"wc":1,"ctx":{"source":"pushToTalk","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[]}})"}),
                 {"a"}},
        LoadCase{"unknown_source_gives_item_without_ctx",
                 lines({rec("a"),
                        R"({"t":"kept","ts":1,"wc":1,"ctx":{"source":"other","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[],"finalText":"f"}})"}),
                 {"kept", "a"}},
        LoadCase{"last_line_without_line_feed_is_newest", lines({rec("a")}) + rec("b"), {"b", "a"}},
        LoadCase{"only_record_without_line_feed", rec("only"), {"only"}},
        LoadCase{"blank_lines_skipped", "\n\n" + lines({rec("a"), "   ", ""}) + "\n", {"a"}}),
    [](const auto &row) { return std::string(row.param.name); });

// The table above compares only texts, so the dropped context needs a check of its own.
TEST_F(HistoryStoreTest, UnknownSourceKeepsTheItemWithoutItsContext)
{
    writeRaw(file(),
             lines({R"({"t":"kept","ts":1,"wc":1,"ctx":{"source":"other","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[],"finalText":"f"}})"}));
    const auto store = open();
    ASSERT_EQ(store->items().size(), 1u);
    EXPECT_FALSE(store->items()[0].pipelineContext);
}

// The limit of 50 counts lines before they are decoded. Of the 60 lines here the last 50 are
// taken: 5 broken ones and "valid 10" to "valid 54", which makes 45 items. The reader does not go
// further back to fill the gaps.
TEST_F(HistoryStoreTest, BadNewestLinesUseUpPlacesWithinTheLimit)
{
    std::string contents;
    for (int i = 0; i < 55; ++i)
        contents += rec("valid " + std::to_string(i)) + "\n";
    for (int i = 0; i < 5; ++i)
        contents += "{broken " + std::to_string(i) + "\n";
    writeRaw(file(), contents);
    const auto store = open();
    ASSERT_EQ(store->items().size(), 45u);
    EXPECT_EQ(store->items().front().text, "valid 54");
    EXPECT_EQ(store->items().back().text, "valid 10");
}

// A missing file is the normal first start, so it is created without a log line. Folder and file
// are open to their owner only.
TEST_F(HistoryStoreTest, MissingFolderAndFileAreCreatedPrivate)
{
    const auto store = open();
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(store->lineCount(), 0);
    ASSERT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(modeOf(file().parent_path()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_TRUE(logged.empty());
}

TEST_F(HistoryStoreTest, DefaultLocationIsTheDataFolder)
{
    // The environment is passed in as a function, so the test does not depend on the variables of
    // the process it runs in.
    const auto env = [](const std::string &name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME")
            return "/data/home";
        return std::nullopt;
    };
    EXPECT_EQ(RecentHistoryStore::defaultFileURL(env), std::filesystem::path("/data/home/Quillo/history.jsonl"));
}

// The estimate is the size divided by 100, rounded down, but at least 1 for a file that is not
// empty: 99 bytes give 1 and 250 give 2. Actual line feeds play no part, as these files have none.
TEST_F(HistoryStoreTest, LineCountIsEstimatedFromTheSize)
{
    for (const auto &[size, estimate] : std::vector<std::pair<std::size_t, long long>>{
             {0, 0}, {1, 1}, {99, 1}, {100, 1}, {250, 2}, {10'000, 100}}) {
        writeRaw(file(), std::string(size, ' '));
        EXPECT_EQ(open()->lineCount(), estimate) << size << " bytes";
    }
}

TEST_F(HistoryStoreTest, AppendTrimsCountsWordsAndWritesOnePrivateLine)
{
    auto store = open();
    QSignalSpy changed(store.get(), &RecentHistoryStore::itemsChanged);
    core::TranscriptionPipelineContext context;
    context.rawASRText = "hello world";
    context.finalText = "Hello world.";
    store->append("  Hello world.\n", context, at(1700000000) + std::chrono::milliseconds(250));

    ASSERT_EQ(store->items().size(), 1u);
    const auto &item = store->items()[0];
    EXPECT_EQ(item.text, "Hello world.");
    EXPECT_EQ(item.wordCount, 2);
    // The item in memory keeps its 250 ms. The reloaded one below has whole seconds and another
    // id, because the file stores neither the fraction nor the id.
    EXPECT_EQ(item.timestamp, at(1700000000) + std::chrono::milliseconds(250));
    EXPECT_EQ(item.pipelineContext, context);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->lineCount(), 1);
    EXPECT_EQ(modeOf(file()), 0600u);

    const auto reloaded = open();
    ASSERT_EQ(reloaded->items().size(), 1u);
    EXPECT_EQ(reloaded->items()[0].text, "Hello world.");
    EXPECT_EQ(reloaded->items()[0].timestamp, at(1700000000));
    EXPECT_EQ(reloaded->items()[0].pipelineContext, context);
    EXPECT_NE(reloaded->items()[0].id, item.id);
}

// The ideographic space is trimmed like the others, which leaves an empty text: no item, no signal
// and no line in the file.
TEST_F(HistoryStoreTest, BlankTextChangesNothing)
{
    auto store = open();
    QSignalSpy changed(store.get(), &RecentHistoryStore::itemsChanged);
    store->append(" \n\t\u3000", std::nullopt, at(1));
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(readAll(file()), "");
}

// List and file have separate limits. The 51st append pushes "item 1" out of the list, while its
// line stays in the file until compaction.
TEST_F(HistoryStoreTest, ListKeepsTheNewestWhileTheFileKeepsEveryLineUntilCompaction)
{
    auto store = open();
    for (int i = 1; i <= 51; ++i)
        store->append("item " + std::to_string(i), std::nullopt, at(i));
    ASSERT_EQ(store->items().size(), 50u);
    EXPECT_EQ(store->items().front().text, "item 51");
    EXPECT_EQ(store->items().back().text, "item 2");
    EXPECT_EQ(store->lineCount(), 51);
    const auto contents = readAll(file());
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 51);
}

TEST_F(HistoryStoreTest, CompactsAtThe101stLineToTheNewest50)
{
    auto store = open();
    for (int i = 1; i <= 100; ++i)
        store->append("item " + std::to_string(i), std::nullopt, at(i));
    EXPECT_EQ(store->lineCount(), 100);
    auto contents = readAll(file());
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 100);

    store->append("item 101", std::nullopt, at(101));
    EXPECT_EQ(store->lineCount(), 50);
    contents = readAll(file());
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 50);
    EXPECT_THAT(contents, StartsWith(rec("item 52", 52) + "\n"));
    // The tail compared is one record plus 1 byte for its line feed, which shows that the newest
    // line is last and properly ended.
    EXPECT_EQ(contents.substr(contents.size() - (rec("item 101", 101).size() + 1)), rec("item 101", 101) + "\n");
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
    EXPECT_EQ(modeOf(file()), 0600u);

    // The next compaction comes 51 appends later.
    for (int i = 102; i <= 151; ++i)
        store->append("item " + std::to_string(i), std::nullopt, at(i));
    // 50 kept lines and 50 appends make 100, which is still allowed; item 152 makes 101.
    EXPECT_EQ(store->lineCount(), 100);
    store->append("item 152", std::nullopt, at(152));
    EXPECT_EQ(store->lineCount(), 50);
    EXPECT_TRUE(logged.empty());
}

TEST_F(HistoryStoreTest, LargeFileCompactsAtTheFirstAppendKeepingForeignTextLines)
{
    // 10,000 bytes estimate 100 lines; the first append makes 101.
    std::string contents = lines({"not json but text", rec("old")}, "\r\n") + "\xFF\xFE\n\n";
    // Pads with one line of spaces to exactly 10,000 bytes, the 1 being its line feed. The line is
    // blank, so compaction drops it.
    contents += std::string(10'000 - contents.size() - 1, ' ') + "\n";
    writeRaw(file(), contents);
    // A leftover temporary file from an earlier failed compaction, readable by all.
    writeRaw(file().string() + ".tmp", "stale");
    ::chmod((file().string() + ".tmp").c_str(), 0644);
    ::chmod(file().c_str(), 0644);

    auto store = open();
    EXPECT_EQ(store->lineCount(), 100);
    store->append("new", std::nullopt, at(2));
    // The count changes from an estimate to the real number. Compaction keeps lines that are
    // readable text, whether or not they are records, and drops the invalid UTF-8, the empty line
    // and the padding; carriage returns go as well.
    EXPECT_EQ(store->lineCount(), 3);
    EXPECT_EQ(readAll(file()), lines({"not json but text", rec("old"), rec("new", 2)}));
    // Both the history file and the leftover temporary file were 0644, and neither mode may carry
    // over to the new file.
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
    EXPECT_EQ(texts(*open()), (std::vector<std::string>{"new", "old"}));
}

// The append must first end the open line. Otherwise both records would share one line, which the
// loader skips as a whole.
TEST_F(HistoryStoreTest, AppendAfterATornLastLineKeepsBothRecords)
{
    writeRaw(file(), lines({rec("first")}) + rec("no line feed"));
    auto store = open();
    store->append("appended", std::nullopt, at(5));
    EXPECT_EQ(readAll(file()), lines({rec("first"), rec("no line feed"), rec("appended", 5)}));
    EXPECT_EQ(texts(*open()), (std::vector<std::string>{"appended", "no line feed", "first"}));
}

// The added line feed leaves the half record on a line of its own, where it fails to parse without
// harming the new one.
TEST_F(HistoryStoreTest, AppendAfterAHalfWrittenRecordLosesOnlyThatRecord)
{
    const std::string whole = rec("whole");
    writeRaw(file(), lines({rec("first")}) + whole.substr(0, whole.size() / 2));
    auto store = open();
    store->append("appended", std::nullopt, at(5));
    EXPECT_EQ(texts(*open()), (std::vector<std::string>{"appended", "first"}));
}

TEST_F(HistoryStoreTest, ClearEmptiesListAndFileThenAppendStartsAnew)
{
    writeRaw(file(), lines({rec("a"), rec("b")}));
    auto store = open();
    QSignalSpy changed(store.get(), &RecentHistoryStore::itemsChanged);
    EXPECT_TRUE(store->clearAll());
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->lineCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(std::filesystem::file_size(file()), 0u);
    EXPECT_EQ(modeOf(file()), 0600u);

    // Clearing again still succeeds, but the list was already empty, so the signal count stays at
    // 1.
    EXPECT_TRUE(store->clearAll());
    EXPECT_EQ(changed.count(), 1) << "clearing an empty list announces nothing";

    store->append("fresh", std::nullopt, at(9));
    EXPECT_EQ(readAll(file()), lines({rec("fresh", 9)}));
    EXPECT_TRUE(logged.empty());
}

TEST_F(HistoryStoreTest, FailedClearIsReportedAndLeavesTheListEmpty)
{
    writeRaw(file(), lines({rec("a")}));
    auto store = open();
    ASSERT_EQ(store->items().size(), 1u);
    // The history file turns into a folder: it can no longer be replaced.
    std::filesystem::remove(file());
    // The inner folder keeps this one from being empty, so that even a plain remove of it fails.
    std::filesystem::create_directories(file() / "inside");

    // The list is emptied although the file could not be, so the return value and the log line are
    // the only signs of the failure.
    EXPECT_FALSE(store->clearAll());
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(store->lineCount(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], StartsWith("RecentHistoryStore clearAll failed: "));
    EXPECT_THAT(logged[0], HasSubstr(file().string()));
}

// A folder in the file's place makes both reading and writing fail. Neither error reaches the
// caller as an exception: the item still joins the list, each failure adds one log line, and
// lineCount stays at 0 because it counts lines in the file.
TEST_F(HistoryStoreTest, FailedLoadAndAppendAreLoggedAndTheListStillChanges)
{
    std::filesystem::create_directories(file() / "inside");
    auto store = open();
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(store->lineCount(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], StartsWith("RecentHistoryStore reload failed: "));

    store->append("kept in memory", std::nullopt, at(1));
    EXPECT_THAT(texts(*store), ElementsAre("kept in memory"));
    EXPECT_EQ(store->lineCount(), 0);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_THAT(logged[1], StartsWith("RecentHistoryStore append failed: "));
}

// A plain file named Quillo blocks the creation of the folder. The constructor logs this and still
// returns a store.
TEST_F(HistoryStoreTest, FolderThatCannotBeMadeFailsTheLoad)
{
    writeRaw(folder / "Quillo", "a file where the folder should be");
    const auto store = open();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], StartsWith("RecentHistoryStore reload failed: "));
}

// A limit of 0 is raised to 1, so the list holds just the newest item, and appending "c" pushes
// "b" out.
TEST_F(HistoryStoreTest, MaxHistoryBelowOneBehavesAsOne)
{
    writeRaw(file(), lines({rec("a"), rec("b")}));
    auto store = open(0);
    EXPECT_EQ(store->maxHistory(), 1);
    EXPECT_THAT(texts(*store), ElementsAre("b"));
    store->append("c", std::nullopt, at(3));
    EXPECT_THAT(texts(*store), ElementsAre("c"));
}

// The file is rewritten behind the store's back, and reloadFromDisk picks up the new content. The
// signal depends on the list and not on the call: empty to empty is silent, empty to one item
// signals once.
TEST_F(HistoryStoreTest, ReloadAnnouncesOnlyAChangedList)
{
    auto store = open();
    QSignalSpy changed(store.get(), &RecentHistoryStore::itemsChanged);
    store->reloadFromDisk();
    EXPECT_EQ(changed.count(), 0) << "empty stays empty";

    writeRaw(file(), lines({rec("a")}));
    store->reloadFromDisk();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_THAT(texts(*store), ElementsAre("a"));
}

} // namespace
