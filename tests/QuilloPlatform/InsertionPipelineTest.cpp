/*
 * Runs whole insertions through the pipeline and checks which strategy delivers the text, what the
 * caller is told and what the diagnostics record. In the normal context an accessibility write
 * comes first, then typing, then a paste, and the last two are verified against the field.
 * Terminals are pasted into or typed into without verification, while web and event-driven
 * applications get a single verified paste. A test focuses the field first and then breaks a step
 * through the fakes, because focusing sets the field's attributes anew.
 */
#include "InsertionTestSupport.h"

using namespace quillo;
using namespace quillo::platform;
using quillo::platform::testing::InsertionFixture;

namespace {

using R = InsertionVerificationResult;

class PipelineTest : public InsertionFixture {
protected:
    // The task is driven to its end before this returns, so the caller's string outlives it.
    Result<InsertOutcome, InsertionError> insert(const std::string &text) { return drive(pipeline.insert(text)); }
    // Dereferences without a check, so it may be used only after an insert. The next insert
    // replaces what it refers to.
    const InsertionDiagnostics &last() { return *pipeline.lastDiagnostics(); }
};

TEST_F(PipelineTest, BlankTextFailsWithCodeOneAndTouchesNothing)
{
    // A usable field is in focus, so the failure can only come from the text.
    focusField("kitty");
    // Covers the empty string as well as spaces, tabs and line breaks, which count as blank
    // together.
    for (const std::string text : {"", "   ", " \n\t \r\n"}) {
        auto outcome = insert(text);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), InsertionError::emptyText());
        EXPECT_EQ(outcome.error().localizedDescription(), "Text is empty.");
        ASSERT_TRUE(pipeline.lastDiagnostics());
        // The blank check comes before the target is examined. That is why the context is still
        // "unknown" and hasAX is false, although access is trusted and a field has the focus.
        EXPECT_EQ(last().insertionContext, "unknown");
        EXPECT_FALSE(last().hasAX);
        EXPECT_EQ(last().error, "Text is empty.");
        EXPECT_FALSE(last().outcome);
    }
    EXPECT_TRUE(keys.events.empty());
    EXPECT_EQ(pasteboard.changes, 0);
}

TEST_F(PipelineTest, AccessibilityWriteWinsWithoutVerification)
{
    focusField("gedit");
    auto outcome = insert("  hi ");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::axWrite);
    ASSERT_FALSE(ax.writes().empty());
    // Blank text is refused, but text that merely has blanks around it is passed on unchanged.
    EXPECT_EQ(std::get<std::string>(ax.writes().front().value), "  hi "); // spaces kept
    EXPECT_EQ(last().outcome, "AX write");
    EXPECT_EQ(last().insertionContext, "normal");
    EXPECT_TRUE(last().hasAX);
    EXPECT_EQ(last().focusBundleId, "gedit");
    EXPECT_EQ(last().focusPid, 42);
    EXPECT_EQ(last().focusRole, "AXTextField");
    // A successful write is taken at its word: no trigger and no attempts are recorded, and no key
    // is sent.
    EXPECT_FALSE(last().verifyTrigger);
    EXPECT_TRUE(last().verifyAttempts.empty());
    EXPECT_FALSE(last().error);
    EXPECT_TRUE(keys.events.empty());
}

TEST_F(PipelineTest, TerminalIsPastedWithTheTerminalShortcutAndNeverVerified)
{
    focusField("kitty", "AXTextArea");
    // Stands for what the user had on the clipboard before the insertion borrowed it.
    pasteboard.userCopies("mine");
    auto outcome = insert("ls -la");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::pasteboard);
    EXPECT_EQ(keys.events, std::vector<std::string>{"paste terminal"});
    EXPECT_EQ(last().insertionContext, "terminal");
    EXPECT_EQ(last().outcome, "Pasteboard + Cmd+V");
    EXPECT_FALSE(last().beforeSnapshotCaptured);
    EXPECT_FALSE(last().verifyTrigger);
    EXPECT_FALSE(last().verifyResult);
    EXPECT_TRUE(last().verifyAttempts.empty());
    EXPECT_EQ(last().pasteboardSettleMs, 300.0);
    EXPECT_TRUE(logLines.empty()); // no trace without the debug switch
    // The insert returns before the clipboard is put back. The restore hangs on a timer, so the
    // clock has to move on by the 300 ms settle time before the user's text is there again.
    advance(300);
    EXPECT_EQ(pasteboard.plainText(), "mine");
}

TEST_F(PipelineTest, TerminalWithoutAPasteChordIsTypedWithLineBreaksAsSpaces)
{
    focusField("XTerm", "AXTerminal");
    pasteboard.userCopies("mine");
    // The input has both kinds of line break. A CR LF pair becomes one space and not two, as does
    // the single LF. Left in, a break would act as Enter in a shell and run the words before it.
    auto outcome = insert("echo one\r\nrm -rf x\nthree");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::keyboardTyping);
    // Typing may be split into several chunks, so they are joined before the comparison and the
    // test does not depend on where the splits fall.
    std::u16string typed;
    for (const auto &chunk : keys.typedChunks)
        typed += chunk;
    EXPECT_EQ(typed, u"echo one rm -rf x three");
    // Searching backwards from position 0 can match only at the start, so this rejects events that
    // begin with "paste", whichever shortcut they name.
    for (const auto &event : keys.events)
        EXPECT_NE(event.rfind("paste", 0), 0u) << event;
    EXPECT_EQ(last().insertionContext, "terminal");
    EXPECT_TRUE(last().keyboardInsertMs);
    EXPECT_FALSE(last().pasteInsertMs);
    EXPECT_FALSE(last().verifyTrigger);
    EXPECT_EQ(pasteboard.plainText(), "mine");
}

TEST_F(PipelineTest, TerminalTraceCarriesCountsAndHashNeverTheText)
{
    focusField("kitty");
    // The pipeline asks for this switch through a callback, so setting it after the pipeline was
    // built still takes effect.
    debugTrace = true;
    ASSERT_TRUE(insert("abc"));
    // Stops the test here when lines are missing, since the indexing below would otherwise run
    // past the end.
    ASSERT_EQ(logLines.size(), 2u);
    // SHA-256("abc") begins ba7816bf.
    EXPECT_EQ(logLines[0], "[paste:terminal] text.count=3 hash=ba7816bf");
    // Only the beginning is compared, because a number follows that the test does not fix.
    EXPECT_EQ(logLines[1].rfind("[paste:terminal] pasteboard.changeCount=", 0), 0u);
    EXPECT_NE(logLines[1].find(" settled=true"), std::string::npos);
    // Runs the restore timer, which adds the last two lines. They are absent before this step
    // because the insert does not wait for the restore.
    advance(300);
    ASSERT_EQ(logLines.size(), 4u);
    EXPECT_EQ(logLines[2].rfind("[paste:terminal] pre-restore: elapsed=", 0), 0u);
    EXPECT_NE(logLines[2].find("ms since execute"), std::string::npos);
    EXPECT_EQ(logLines[3].rfind("[paste:terminal] restore: expectedChangeCount=", 0), 0u);
    for (const auto &line : logLines)
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

TEST_F(PipelineTest, TerminalPasteWithoutEventsFails)
{
    focusField("kitty");
    // Without an event source the paste shortcut cannot be sent. Terminals have no further
    // strategy to fall back on, so the insertion fails at once, yet the paste metrics are still
    // recorded.
    keys.eventSource = false;
    auto outcome = insert("ls");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), InsertionError::failed("Pasteboard insertion failed (terminal)."));
    EXPECT_TRUE(last().pasteInsertMs);
}

TEST_F(PipelineTest, NonEditableTargetFailsAtOnce)
{
    focusField("gedit", "AXStaticText");
    // focusField marks the field as editable and gives it a selection. Both have to go, along with
    // the text role, for the target to be refused, and they must be erased after that call.
    ax.node(field).attributes.erase("AXEditable");
    ax.node(field).attributes.erase("AXSelectedTextRange");
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), InsertionError::failed("No editable text target at cursor."));
    EXPECT_EQ(outcome.error().code, 2);
    // The refusal is final: neither typing nor the clipboard is tried on a target that cannot take
    // text.
    EXPECT_TRUE(keys.events.empty());
    EXPECT_EQ(pasteboard.changes, 0);
    EXPECT_EQ(last().error, "No editable text target at cursor.");
    EXPECT_FALSE(last().outcome);
}

TEST_F(PipelineTest, WithoutTrustTypingEndsUnverified)
{
    focusField("gedit");
    fieldTakesTypingAndPaste();
    // Without trust no before snapshot is taken. Verification then has nothing to compare with and
    // can only answer unverified, even though the typed text does arrive.
    trusted = false;
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().isUnverifiedInsertion());
    EXPECT_EQ(outcome.error().localizedDescription(), "Insertion could not be verified (focus may be lost).");
    EXPECT_FALSE(last().hasAX);
    EXPECT_FALSE(last().beforeSnapshotCaptured);
    EXPECT_FALSE(last().beforeSnapshotReadMs);
    EXPECT_TRUE(last().keyboardInsertMs);
    EXPECT_EQ(last().verifyTrigger, "keyboard");
    EXPECT_EQ(last().verifyResult, R::unverified);
    EXPECT_EQ(last().focusBundleId, "gedit"); // from the application in front
    EXPECT_FALSE(last().focusRole);
    // The text is there exactly once. An unverified result does not lead on to the paste, which
    // would have made this "hellohihi".
    EXPECT_EQ(fieldValue(), "hellohi");
}

TEST_F(PipelineTest, NoFocusedAccessibleIsHandledAsWithoutTrust)
{
    focusField("gedit");
    fieldTakesTypingAndPaste();
    // The field and its application stay in place and only the focus query fails. The context
    // therefore still comes from the application in front.
    ax.setFocus(fail(AXError::noValue));
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().isUnverifiedInsertion());
    EXPECT_EQ(last().insertionContext, "normal");
    EXPECT_EQ(keys.typedChunks.size(), 1u);
}

TEST_F(PipelineTest, FailedAccessibilityWriteIsTypedAndVerified)
{
    focusField("gedit");
    fieldTakesTypingAndPaste();
    // The fake refuses the write, which sends the pipeline on to typing.
    ax.node(field).writeResult = AXError::failure;
    auto outcome = insert("hi");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::keyboardTyping);
    EXPECT_EQ(last().outcome, "Keyboard typing");
    EXPECT_TRUE(last().beforeSnapshotCaptured);
    EXPECT_TRUE(last().beforeSnapshotReadMs);
    EXPECT_EQ(last().verifyTrigger, "keyboard");
    EXPECT_EQ(last().verifyResult, R::applied);
    // Typing turned "hello" into "hellohi" before the first look, so that look already reports
    // applied.
    EXPECT_EQ(last().verifyAttempts.size(), 1u);
    EXPECT_FALSE(last().pasteInsertMs);
}

TEST_F(PipelineTest, TypingThatDoesNotArriveFallsBackToPaste)
{
    focusField("gedit");
    // No typing handler is installed, so typed keys are accepted but leave the field at "hello".
    // That is what makes the keyboard verification run out.
    ax.node(field).writeResult = AXError::failure;
    // Typing is lost; the paste arrives.
    keys.onPaste = [this](PasteShortcut) { ax.node(field).attributes["AXValue"] = AXValue(std::string("hellohi")); };
    auto outcome = insert("hi");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::pasteboard);
    EXPECT_TRUE(last().keyboardInsertMs);
    EXPECT_TRUE(last().pasteInsertMs);
    EXPECT_EQ(last().pasteboardSettleMs, 140.0);
    // The trigger, the result and the attempts describe the last verification alone. The eight
    // failed keyboard attempts are replaced, which is why one attempt remains below.
    EXPECT_EQ(last().verifyTrigger, "paste-fallback");
    EXPECT_EQ(last().verifyResult, R::applied);
    EXPECT_EQ(last().verifyAttempts.size(), 1u);
    EXPECT_EQ(keys.events.back(), "paste standard");
}

TEST_F(PipelineTest, NothingArrivingFailsAllStrategies)
{
    focusField("gedit");
    ax.node(field).writeResult = AXError::failure;
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), InsertionError::failed("All insertion strategies failed."));
    EXPECT_EQ(last().verifyTrigger, "paste-fallback");
    EXPECT_EQ(last().verifyResult, R::notApplied);
    // Eight, not sixteen: the list holds the paste run, and the keyboard run before it is gone.
    EXPECT_EQ(last().verifyAttempts.size(), 8u);
    EXPECT_EQ(last().error, "All insertion strategies failed.");
}

TEST_F(PipelineTest, OneInsertionSearchesTheDisplaysFocusOnce)
{
    focusField("gedit");
    ax.node(field).writeResult = AXError::failure;
    int searches = 0;
    // Installed after focusField, so the count starts with the insertion itself.
    ax.onSystemFocusRead = [&] { ++searches; };
    // Nothing arrives: the accessibility write, typing and the paste all go to
    // the field captured at the start, and sixteen verification attempts read it.
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(last().verifyAttempts.size(), 8u);
    EXPECT_EQ(searches, 1);
}

TEST_F(PipelineTest, AFocusThatMovedToAnotherProcessIsSearchedAndEndsUnverified)
{
    focusField("gedit");
    ax.node(field).writeResult = AXError::failure;
    // While the keys are typed another program's field takes the focus.
    AXElement other = ax.addElement();
    auto &node = ax.node(other);
    node.pid = 77;
    node.attributes["AXFocusedUIElement"] = AXValue(ax.handle(other));
    node.attributes["AXValue"] = AXValue(std::string("elsewhere"));
    // The switch happens during typing, after the before snapshot was taken from process 42. Both
    // the application in front and the focused element change, since the gate can learn of the
    // move from either.
    keys.onType = [&](std::u16string_view) {
        apps.frontmostPid = 77;
        ax.setFocus(other);
    };
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().isUnverifiedInsertion());
    ASSERT_EQ(last().verifyAttempts.size(), 1u);
    // Process 77 does not match 42, so verification stops after one attempt. The unverified result
    // also keeps the text from being pasted into the other program.
    EXPECT_TRUE(last().verifyAttempts.front().pidChanged);
}

TEST_F(PipelineTest, FailedTypingGoesStraightToThePaste)
{
    focusField("gedit");
    ax.node(field).writeResult = AXError::failure;
    // This disables typing and pasting alike. As neither gets its events out, there is nothing to
    // verify and no trigger is set.
    keys.eventSource = false;
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), InsertionError::failed("All insertion strategies failed."));
    EXPECT_TRUE(last().keyboardInsertMs);
    EXPECT_TRUE(last().pasteInsertMs); // the metrics of the failed paste
    EXPECT_FALSE(last().verifyTrigger);
}

struct PasteContextCase {
    std::string application;
    // The context, trigger and message differ per kind of application, while the course of the
    // insertion is the same.
    std::string context;
    std::string trigger;
    std::string failure;
    double settleMs;
};

// PipelineTest already derives from the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time.
class PasteContextTest : public PipelineTest, public ::testing::WithParamInterface<PasteContextCase> {};

TEST_P(PasteContextTest, PastedOnceAndVerified)
{
    const auto &c = GetParam();
    focusField(c.application);
    fieldTakesTypingAndPaste();
    auto outcome = insert("hi");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, InsertOutcome::pasteboard);
    // Checks the whole list, so this proves that nothing was typed, that a single paste was sent
    // and that it used the standard shortcut and not the terminal one.
    EXPECT_EQ(keys.events, std::vector<std::string>{"paste standard"});
    EXPECT_EQ(last().insertionContext, c.context);
    EXPECT_EQ(last().verifyTrigger, c.trigger);
    EXPECT_EQ(last().pasteboardSettleMs, c.settleMs);
    EXPECT_TRUE(ax.writes().empty()); // no accessibility write outside the normal context
}

TEST_P(PasteContextTest, NotAppliedFailsWithItsMessage)
{
    const auto &c = GetParam();
    focusField(c.application);
    // The field has no handlers here, so the paste is sent but leaves "hello" in place, and the
    // attempts run out.
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), InsertionError::failed(c.failure));
    EXPECT_EQ(keys.events.size(), 1u); // never pasted twice
}

TEST_P(PasteContextTest, MissingEventsFailWithThePasteMetrics)
{
    const auto &c = GetParam();
    focusField(c.application);
    keys.eventsFail = true;
    auto outcome = insert("hi");
    ASSERT_FALSE(outcome);
    // The message is the same as for a paste that did not arrive. What tells the two apart is the
    // diagnostics, where the trigger is missing when the events failed.
    EXPECT_EQ(outcome.error(), InsertionError::failed(c.failure));
    EXPECT_TRUE(last().pasteInsertMs);
    EXPECT_FALSE(last().verifyTrigger);
}

// The application identifiers double as test names, so a new row needs one made of letters, digits
// and underscores, or another naming function.
INSTANTIATE_TEST_SUITE_P(
    Contexts, PasteContextTest,
    ::testing::Values(PasteContextCase{"firefox", "web", "web", "Web insertion could not be verified.", 180},
                      PasteContextCase{"Code", "event-driven-single-pass", "event-driven-paste",
                                       "Event-driven insertion could not be verified.", 200}),
    [](const ::testing::TestParamInfo<PasteContextCase> &param) { return param.param.application; });

TEST_F(PipelineTest, LastDiagnosticsIsReplacedByEveryCall)
{
    focusField("gedit");
    ASSERT_TRUE(insert("hi"));
    EXPECT_EQ(last().outcome, "AX write");
    EXPECT_FALSE(last().error);
    // The second call fails before it reaches any strategy. The outcome of the first must not show
    // through in its diagnostics.
    ASSERT_FALSE(insert(" "));
    EXPECT_FALSE(last().outcome);
    EXPECT_EQ(last().error, "Text is empty.");
    EXPECT_EQ(last().insertionContext, "unknown");
}

TEST_F(PipelineTest, TotalTimeCoversTheVerificationWaits)
{
    focusField("gedit");
    ax.node(field).writeResult = AXError::failure;
    (void)insert("hi");
    // Two runs of eight attempts: 60 ms then seven times 70 ms each.
    EXPECT_GE(last().totalMs, 2 * (60 + 7 * 70));
}

} // namespace
