#include "InsertionTestSupport.h"

using namespace quillo;
using namespace quillo::platform;
using quillo::platform::testing::InsertionFixture;

namespace {

std::u16string u16(const char *utf8)
{
    QString text = QString::fromUtf8(utf8);
    // The explicit length and the copy into a new string matter: the pointer belongs to the local
    // QString and is gone after the return.
    return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

class KeyboardTest : public InsertionFixture {};

TEST_F(KeyboardTest, FortyFiveUnitsGoAsTwentyTwentyFive)
{
    std::string text(45, 'a');
    EXPECT_TRUE(drive(keyboard.tryInsert(text)));
    // The number in each event is the chunk's length in units: 45 = 20 + 20 + 5.
    EXPECT_EQ(keys.events, (std::vector<std::string>{"type 20", "type 20", "type 5"}));
}

TEST_F(KeyboardTest, ChunkNeverEndsInsideASurrogatePair)
{
    // 19 letters, an emoji (two units), 24 letters: 45 units.
    std::string text = std::string(19, 'a') + "\xF0\x9F\x98\x80" + std::string(24, 'b');
    // The emoji holds units 19 and 20, so a cut after 20 units would part its halves. The first
    // chunk stops at 19, and the remaining 26 units go as 20 and 6.
    EXPECT_TRUE(drive(keyboard.tryInsert(text)));
    EXPECT_EQ(keys.events, (std::vector<std::string>{"type 19", "type 20", "type 6"}));
    // Chunk lengths alone would not show a lost or swapped unit, so the pieces are joined and
    // compared with the whole text.
    std::u16string joined;
    for (const auto &chunk : keys.typedChunks)
        joined += chunk;
    EXPECT_EQ(joined, u16(text.c_str()));
}

TEST_F(KeyboardTest, EmptyTextPostsNothingButReleasesModifiers)
{
    keys.keysDown = {KeySynthesizer::kRightCommandKey, KeySynthesizer::kShiftKey};
    EXPECT_TRUE(drive(keyboard.tryInsert("")));
    // The comparison is exact, so it also fixes the order of the releases, 56 before 54, and shows
    // that no "type" event was posted.
    EXPECT_EQ(keys.events, (std::vector<std::string>{"up 56", "up 54"}));
}

TEST_F(KeyboardTest, NoEventSourceFails)
{
    keys.eventSource = false;
    EXPECT_FALSE(drive(keyboard.tryInsert("hi")));
    // Without an event source the insertion gives up before it posts anything.
    EXPECT_TRUE(keys.events.empty());
}

// Each insertion restarts the hold. With a hold of H and counting the advances made here, the
// second text is typed at H/2. At H + 100 ms the first text's hold is over but nothing is cleared,
// and at 1.5 H + 100 ms, more than H after the second, one clearing serves both.
TEST_F(KeyboardTest, BorrowedKeyCodesAreGivenBackASecondAfterTheLastTyping)
{
    EXPECT_TRUE(drive(keyboard.tryInsert("one")));
    clock.advance(KeyboardInserter::kSpareCodesHold / 2);
    EXPECT_TRUE(drive(keyboard.tryInsert("two"))); // may reuse what the first one mapped
    clock.advance(KeyboardInserter::kSpareCodesHold / 2 + std::chrono::milliseconds(100));
    EXPECT_EQ(keys.spareCodeClears, 0);
    clock.advance(KeyboardInserter::kSpareCodesHold / 2);
    EXPECT_EQ(keys.spareCodeClears, 1);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// keep to letters, digits and underscores.
struct LineBreakCase {
    const char *name;
    const char *text;
    LineBreaks mode;
    const char *expected;
};

class LineBreakTest : public ::testing::TestWithParam<LineBreakCase> {};

TEST_P(LineBreakTest, Normalized)
{
    const auto &c = GetParam();
    EXPECT_EQ(KeyboardInserter::normalizeLineBreaks(c.text, c.mode), c.expected);
}

// In both modes CR LF counts as one break and a lone CR as a break too. When folding, each break
// gives its own space, so two line feeds leave two spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, LineBreakTest,
    ::testing::Values(LineBreakCase{"crlf_is_one_return", "a\r\nb", LineBreaks::typedAsReturn, "a\nb"},
                      LineBreakCase{"lone_cr_is_a_return", "a\rb\n", LineBreaks::typedAsReturn, "a\nb\n"},
                      LineBreakCase{"terminal_crlf_is_one_space", "ls\r\nrm x", LineBreaks::foldedToSpaces, "ls rm x"},
                      LineBreakCase{"terminal_each_break_a_space", "a\n\nb\r", LineBreaks::foldedToSpaces, "a  b "},
                      LineBreakCase{"other_text_untouched", "tab\there", LineBreaks::foldedToSpaces, "tab\there"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(KeyboardTest, ChunksPauseTwoMsEach)
{
    // The task is kept instead of driven to its end, so the clock can be stepped between chunks.
    // Thirty units make chunks of 20 and 10: the first is typed before the call returns, the
    // second after 2 ms, and the task is expected to be done 2 ms later.
    auto task = keyboard.tryInsert(std::string(30, 'a'));
    EXPECT_EQ(keys.typedChunks.size(), 1u);
    clock.advance(std::chrono::milliseconds(2));
    EXPECT_EQ(keys.typedChunks.size(), 2u);
    clock.advance(std::chrono::milliseconds(2));
    ASSERT_TRUE(task.isReady());
    EXPECT_TRUE(async::runToCompletion(std::move(task)));
}

class AXInsertTest : public InsertionFixture {
protected:
    // Tests that plant no value of their own rely on the focused field holding "hello".
    void SetUp() override { focusField("gedit"); }
};

TEST_F(AXInsertTest, SelectionWriteThatReadsBackWins)
{
    EXPECT_TRUE(axInserter.tryInsert("hi"));
    // A single write shows that the whole value is not rewritten once the selection write has been
    // confirmed.
    ASSERT_EQ(ax.writes().size(), 1u);
    EXPECT_EQ(ax.writes().front().name, "AXSelectedText");
}

TEST_F(AXInsertTest, IgnoredSelectionWriteFallsBackToTheSplice)
{
    // The field takes the selection write and changes nothing.
    auto &node = ax.node(field);
    node.attributes["AXValue"] = AXValue(std::string("h\xF0\x9F\x98\x80llo"));
    node.attributes["AXSelectedText"] = AXValue(std::string(""));
    node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{3, 0}); // after the emoji
    node.ignoredWrites = {"AXSelectedText"};
    EXPECT_TRUE(axInserter.tryInsert("e"));
    // The literal is split because "e" is a hex digit and would otherwise be read as part of the
    // \x80 escape. The caret expected next is 3 + 1 = 4.
    EXPECT_EQ(fieldValue(), "h\xF0\x9F\x98\x80" "ello");
    EXPECT_EQ(std::get<AXTextRange>(*ax.attribute(field, "AXSelectedTextRange")), (AXTextRange{4, 0}));
}

TEST_F(AXInsertTest, RangeBeyondTheEndAppends)
{
    auto &node = ax.node(field);
    // The field has 5 units, so the location 40 clamps to 5 and no length is left to replace.
    node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{40, 2});
    node.writeResults["AXSelectedText"] = AXError::failure;
    EXPECT_TRUE(axInserter.tryInsert("!"));
    EXPECT_EQ(fieldValue(), "hello!");
}

TEST_F(AXInsertTest, ValueThatDoesNotChangeFails)
{
    auto &node = ax.node(field);
    node.writeResults["AXSelectedText"] = AXError::failure;
    // The value write reports no error here, so only reading the value back reveals that nothing
    // changed.
    node.ignoredWrites = {"AXValue"};
    EXPECT_FALSE(axInserter.tryInsert("!"));
}

// The new caret is the clamped location plus the inserted text's units, with nothing selected: {1,
// 3} with "EL" gives 1 + 2 = 3. Clamping a negative location keeps the length, so {-3, 2} replaces
// "he". In the emoji row, location 2 is just past the first emoji, whereas byte 2 would be inside
// it.
TEST(AXSpliceTest, SplicesInUtf16UnitsAndClampsTheRange)
{
    struct Case {
        std::string original;
        AXTextRange range;
        std::string text;
        std::string result;
        std::int64_t caret;
    };
    const Case cases[] = {
        {"hello", {5, 0}, "!", "hello!", 6},
        {"hello", {1, 3}, "EL", "hELo", 3},
        {"hello", {99, 4}, "!", "hello!", 6},       // beyond the end: appended
        {"hello", {-3, 2}, ">", ">llo", 1},         // negative location clamps to 0
        {"hello", {2, 99}, "", "he", 2},            // length clamps to the rest
        {"\xF0\x9F\x98\x80x", {2, 1}, "\xF0\x9F\x98\x81", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 4},
    };
    for (const auto &c : cases) {
        auto [value, caret] = AXInserter::replace(c.original, c.range, c.text);
        EXPECT_EQ(value, c.result) << c.original;
        EXPECT_EQ(caret, (AXTextRange{c.caret, 0})) << c.original;
    }
}

TEST_F(AXInsertTest, FailedSelectionWriteRewritesTheValueAndMovesTheCaret)
{
    auto &node = ax.node(field);
    node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{1, 3}); // "ell"
    node.writeResults["AXSelectedText"] = AXError::failure;
    EXPECT_TRUE(axInserter.tryInsert("EL"));
    EXPECT_EQ(fieldValue(), "hELo");
    EXPECT_EQ(std::get<AXTextRange>(*ax.attribute(field, "AXSelectedTextRange")), (AXTextRange{3, 0}));
    node.writeResult = AXError::failure; // now nothing takes a write
    // The result set for the one attribute is dropped, so the node-wide failure is what applies.
    node.writeResults.clear();
    EXPECT_FALSE(axInserter.tryInsert("x"));
}

TEST_F(AXInsertTest, NoFocusFails)
{
    ax.setFocus(fail(AXError::noValue));
    EXPECT_FALSE(axInserter.tryInsert("hi"));
}

TEST_F(AXInsertTest, UnreadableFieldThatTakesTheWriteCountsAsWritten)
{
    auto &node = ax.node(field);
    node.attributes["AXValue"] = fail(AXError::cannotComplete);
    node.attributes["AXSelectedTextRange"] = fail(AXError::cannotComplete);
    node.ignoredWrites = {"AXSelectedText"}; // and nothing reads back
    // With neither value nor range readable there is nothing to disprove the write and no original
    // text to splice into, so the reported success stands.
    EXPECT_TRUE(axInserter.tryInsert("hi"));
    EXPECT_EQ(ax.writes().size(), 1u); // no value rewrite
}

} // namespace
