/*
 * Checks what happens to the user's clipboard while text is pasted and after it. Each test starts
 * a paste, moves a manual clock and reads what the test pasteboard then holds. The fixture's
 * pasteboard, key synthesizer, restore coordinator and clock are shared within a test, so a second
 * paste meets the restore still pending from the first. No real time passes: a restore happens
 * when advance() reaches its delay.
 */
#include "InsertionTestSupport.h"

using namespace quillo;
using namespace quillo::platform;
using namespace std::chrono_literals;
using quillo::platform::testing::InsertionFixture;

namespace {

class PasteTest : public InsertionFixture {
protected:
    // Starts a paste; the commit wait is already met, so it ends without time.
    void startPaste(const std::string &text, async::Duration settle)
    {
        auto task = paster.insertByPasteWithMetrics(text, settle);
        clock.runDue();
        ASSERT_TRUE(task.isReady());
        EXPECT_TRUE(async::runToCompletion(std::move(task)).ok);
    }
};

TEST_F(PasteTest, TwoPastesFiftyMsApartRestoreOnceAfterTheSecondsDelay)
{
    pasteboard.userCopies("mine");
    startPaste("one", 300ms);
    EXPECT_EQ(pasteboard.plainText(), "one");
    advance(50);
    startPaste("two", 300ms);
    EXPECT_EQ(pasteboard.plainText(), "two");
    advance(260); // the first paste's delay is over: its restore finds a newer token
    EXPECT_EQ(pasteboard.plainText(), "two");
    EXPECT_EQ(pasteboard.restores, 0);
    // From 310 ms to 360 ms, past the second restore at 50 + 300 = 350 ms.
    advance(50);
    // The base is still the user's text: the second paste did not save "one" in its place.
    EXPECT_EQ(pasteboard.plainText(), "mine");
    EXPECT_EQ(pasteboard.restores, 1);
    EXPECT_FALSE(restore.baseSnapshot());
    advance(1000);
    EXPECT_EQ(pasteboard.restores, 1);
}

TEST_F(PasteTest, UsersCopyDuringTheDelayIsKeptAndBecomesTheNextBase)
{
    pasteboard.userCopies("mine");
    startPaste("one", 140ms);
    advance(50);
    pasteboard.userCopies("newer");
    // Reaches 150 ms, past the restore due at 140 ms, which must leave the newer copy alone.
    advance(100);
    EXPECT_EQ(pasteboard.plainText(), "newer");
    EXPECT_EQ(pasteboard.restores, 0);
    EXPECT_FALSE(restore.baseSnapshot());
    startPaste("two", 140ms);
    advance(150);
    EXPECT_EQ(pasteboard.plainText(), "newer");
}

TEST_F(PasteTest, EmptyClipboardStaysEmpty)
{
    // Nothing was copied before, so restoring means clearing the pasted text.
    startPaste("one", 140ms);
    advance(150);
    EXPECT_TRUE(pasteboard.contents.empty());
}

TEST_F(PasteTest, EveryTypeOfAnItemComesBack)
{
    pasteboard.contents = {{{"text/plain", "bold"}, {"text/html", "<b>bold</b>"}, {"image/png", ""}}};
    startPaste("one", 140ms);
    advance(150);
    ASSERT_EQ(pasteboard.contents.size(), 1u);
    // A type without data is not kept.
    EXPECT_EQ(pasteboard.contents.front(), (PasteboardItem{{"text/plain", "bold"}, {"text/html", "<b>bold</b>"}}));
}

TEST_F(PasteTest, MissingEventsStillRestore)
{
    // Without an event source the paste fails, yet the user's clipboard must still come back.
    keys.eventSource = false;
    pasteboard.userCopies("mine");
    auto task = paster.insertByPasteWithMetrics("one", 140ms);
    clock.runDue();
    auto result = async::runToCompletion(std::move(task));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.metrics.settleMs, 140.0);
    advance(150);
    EXPECT_EQ(pasteboard.plainText(), "mine");
}

TEST_F(PasteTest, TokensSkipZeroAfterTheLargestValue)
{
    EXPECT_EQ(restore.beginOverrideIfNeeded(pasteboard), 1u);
    EXPECT_EQ(restore.beginOverrideIfNeeded(pasteboard), 2u);
}

TEST_F(PasteTest, CommitWaitAlreadyReachedReturnsWithoutSleeping)
{
    pasteboard.changes = 5;
    auto task = paster.waitForPasteboardCommit(5, 150ms, 5ms);
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(async::runToCompletion(std::move(task)));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PasteTest, CommitWaitSeesALateChangeAndGivesUpAtTheDeadline)
{
    auto late = paster.waitForPasteboardCommit(1, 150ms, 5ms);
    advance(20);
    EXPECT_FALSE(late.isReady());
    // The change comes at 20 ms; with a check every 5 ms the wait sees it by 25 ms.
    pasteboard.changes = 1;
    advance(5);
    ASSERT_TRUE(late.isReady());
    EXPECT_TRUE(async::runToCompletion(std::move(late)));

    // The count stays at 1, short of 9, so the wait ends with false after 150 ms.
    auto never = paster.waitForPasteboardCommit(9, 150ms, 5ms);
    EXPECT_FALSE(drive(std::move(never)));
}

} // namespace
