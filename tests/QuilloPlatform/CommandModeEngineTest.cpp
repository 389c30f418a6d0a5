/*
 * Drives CommandModeEngine from a captured text selection, through a rewriter, to text written
 * back, with fakes in place of the accessibility tree and the running applications. A test shapes
 * the fake tree, captures, and may then move the focus or withdraw the permission before it
 * executes, because what changes between capture and execution decides whether the rewrite
 * replaces the text or is only cached. The shared state is the fake tree with its log of writes,
 * the permission flag, and the log of what the rewriter was given.
 */
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/platform/AnyCommandRewriter.h"
#include "quillo/platform/CommandModeEngine.h"
#include "quillo/platform/fakes/FakeAccessibility.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"

using namespace quillo;
using namespace quillo::platform;
using quillo::platform::fakes::FakeAccessibility;
using quillo::platform::fakes::FakeRunningApplications;

namespace {

using CaptureError = CommandModeEngine::CaptureError;

// Members are initialised from top to bottom, so their order matters: inspector binds to ax, the
// engine is built from inspector, apps and clock, and field needs a live ax. No test in this class
// advances clock.
class CommandModeTest : public ::testing::Test {
protected:
    FakeAccessibility ax;
    FakeRunningApplications apps;
    async::ManualClock clock;
    AXInspector inspector{ax};
    // The engine's lambda reads this flag when called instead of holding a copy, so a test can
    // withdraw the permission after the engine is built, or even after a capture.
    bool trusted = true;
    CommandModeEngine engine{inspector, apps, clock, [this] { return trusted; }};
    AXElement field = ax.addElement();
    std::vector<std::pair<std::string, std::string>> calls;

    void SetUp() override
    {
        apps.frontmostId = "gedit";
        apps.frontmostPid = 42;
        addField(field, 42, "  some text\n", AXTextRange{6, 12});
        ax.node(field).attributes["AXValue"] = AXValue(std::string("Hello  some text\n!"));
        ax.setFocus(field);
    }

    // Sets neither AXValue nor AXIdentifier. Two fields of one process made with it therefore
    // carry no name to tell them apart until a test adds an identifier.
    void addField(const AXElement &element, std::int32_t pid, const std::string &selected, AXTextRange range)
    {
        auto &node = ax.node(element);
        node.pid = pid;
        node.attributes["AXRole"] = AXValue(std::string("AXTextArea"));
        node.attributes["AXSelectedText"] = AXValue(selected);
        node.attributes["AXSelectedTextRange"] = AXValue(range);
    }

    // The coroutine reads this and answer from its closure, so the rewriter has to outlive the
    // task; run() sees to that by finishing the task before it returns. The call is logged before
    // the answer is given, so a failing answer still leaves an entry in calls.
    AnyCommandRewriter rewriterReturning(async::AsyncResult<std::string> answer)
    {
        return AnyCommandRewriter([this, answer](std::string selected, std::string instruction)
                                      -> QCoro::Task<async::AsyncResult<std::string>> {
            calls.emplace_back(selected, instruction);
            co_return answer;
        });
    }

    CommandExecutionResult run(const CapturedSelection &captured, const std::string &instruction,
                               CommandRewriter &rewriter, CommandReplacePolicy policy,
                               std::function<std::string(const std::string &)> transform = {})
    {
        // Drives the coroutine to its end on the spot, so outcome, calls and writes can be checked
        // on the next line. Without a transform argument the engine receives an empty
        // std::function.
        return async::runToCompletion(engine.execute(captured, instruction, rewriter, policy, std::move(transform)));
    }

    // Usable only while AXValue can be read and holds text: the read result is dereferenced
    // unchecked, and std::get throws on another kind of value.
    std::string valueOf(const AXElement &element)
    {
        return std::get<std::string>(*ax.attribute(element, "AXValue"));
    }
};

TEST_F(CommandModeTest, CaptureKeepsTheSelectionAsRead)
{
    auto captured = engine.captureSelection();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->selectedText, "  some text\n");
    EXPECT_EQ(captured->frontmostBundleId, "gedit");
    EXPECT_EQ(captured->elementPid, 42);
    EXPECT_EQ(captured->selectedRange, (AXTextRange{6, 12}));
    // selLen counts the untrimmed text: 2 spaces, 9 characters of "some text" and 1 line break
    // make 12.
    EXPECT_EQ(captured->debugString(), "frontmost=gedit pid=42 role=AXTextArea elPid=42 range=6,12 selLen=12");
}

// Each step breaks one more condition and leaves the earlier ones broken, so the error returned
// also shows the order of precedence: permission first, then focus, then selection.
TEST_F(CommandModeTest, CaptureRefusals)
{
    ax.node(field).attributes["AXSelectedText"] = AXValue(std::string(" \n\t"));
    EXPECT_EQ(engine.captureSelection().error(), CaptureError::noSelection);
    // An attribute that is gone gives the same error as one holding only whitespace.
    ax.node(field).attributes.erase("AXSelectedText");
    EXPECT_EQ(engine.captureSelection().error(), CaptureError::noSelection);
    ax.setFocus(fail(AXError::noValue));
    EXPECT_EQ(engine.captureSelection().error(), CaptureError::noFocusedElement);
    trusted = false;
    EXPECT_EQ(engine.captureSelection().error(), CaptureError::accessibilityPermissionMissing);
    EXPECT_EQ(CommandModeEngine::describe(CaptureError::accessibilityPermissionMissing),
              "Accessibility permission missing.");
    EXPECT_EQ(CommandModeEngine::describe(CaptureError::noFocusedElement), "No focused element.");
    EXPECT_EQ(CommandModeEngine::describe(CaptureError::noSelection), "No selected text.");
}

TEST_F(CommandModeTest, DebugStringCountsCharactersNotUnits)
{
    // The text is 3 characters, but 4 UTF-16 units and 6 UTF-8 bytes, so a count of either other
    // kind would show. The literal is split before "b" because b is a hex digit and would
    // otherwise be read as part of the \x80 escape.
    CapturedSelection selection{std::nullopt, std::nullopt, field, std::nullopt, std::nullopt, "id1",
                                "a\xF0\x9F\x98\x80" "b", std::nullopt, {}};
    EXPECT_EQ(selection.debugString(), "id=id1 selLen=3");
}

// One row holds the inputs of a run and what must come out. rewriterCalled separates a refusal
// before the rewriter is asked from a failure after it.
struct OutcomeCase {
    std::string name;
    std::string instruction;
    async::AsyncResult<std::string> answer;
    bool emptyingTransform;
    CommandExecutionOutcome outcome;
    std::string description;
    bool rewriterCalled;
};

TEST_F(CommandModeTest, OutcomesOfTheRewrite)
{
    // Reaches the engine as a returned result, not as a C++ exception. Its message is appended to
    // a fixed prefix, giving "LLM rewrite failed: The network is down."
    async::Error broken{"test", 1, async::ErrorKind::Network, "The network is down."};
    // The successful row has to stay last: the checks after the loop read the calls it leaves
    // behind, and the loop clears that log before each row.
    const OutcomeCase cases[] = {
        {"blank instruction", " \n ", std::string("x"), false, CommandExecutionOutcome::failed("Instruction is empty."),
         "Failed (Instruction is empty.)", false},
        {"rewriter throws", "fix", fail(broken), false,
         CommandExecutionOutcome::failed("LLM rewrite failed: The network is down."),
         "Failed (LLM rewrite failed: The network is down.)", true},
        {"blank output", "fix", std::string(" \n"), false, CommandExecutionOutcome::failed("LLM output is empty."),
         "Failed (LLM output is empty.)", true},
        {"transform empties", "fix", std::string("x"), true, CommandExecutionOutcome::failed("LLM output is empty."),
         "Failed (LLM output is empty.)", true},
        {"replaced", "  fix  ", std::string(" Fixed "), false, CommandExecutionOutcome::replaced(),
         "Replaced selection", true},
    };
    auto captured = *engine.captureSelection();
    for (const auto &c : cases) {
        calls.clear();
        auto rewriter = rewriterReturning(c.answer);
        std::function<std::string(const std::string &)> transform;
        // Returns two spaces instead of an empty string, so the row also shows that blankness is
        // judged again after the transform has run.
        if (c.emptyingTransform)
            transform = [](const std::string &) { return std::string("  "); };
        auto result = run(captured, c.instruction, rewriter, CommandReplacePolicy::currentFocus, transform);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.outcome.description(), c.description) << c.name;
        EXPECT_EQ(!calls.empty(), c.rewriterCalled) << c.name;
        // A failed outcome carries no text, even where the rewriter did answer, as in the two
        // blank output rows.
        if (c.outcome.kind == CommandExecutionOutcome::Kind::failed) {
            EXPECT_FALSE(result.rewrittenText) << c.name;
        }
    }
    // The selection went to the rewriter as read, the instruction trimmed.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), (std::pair<std::string, std::string>{"  some text\n", "fix"}));
}

TEST_F(CommandModeTest, TransformIsAppliedToTheTrimmedOutput)
{
    auto captured = *engine.captureSelection();
    auto rewriter = rewriterReturning(std::string("  Fixed  "));
    // Trimming happens on both sides of the transform: "  Fixed  " becomes "Fixed", then " [Fixed]
    // ", then "[Fixed]". Without the first trim the inner blanks would stay inside the brackets.
    auto result = run(captured, "fix", rewriter, CommandReplacePolicy::currentFocus,
                      [](const std::string &text) { return " [" + text + "] "; });
    EXPECT_EQ(result.rewrittenText, "[Fixed]");
}

TEST_F(CommandModeTest, FocusInAnotherProcessKeepsTheRewriteCached)
{
    auto captured = *engine.captureSelection();
    AXElement other = ax.addElement();
    // Process 77 against the captured 42 is enough to count as a changed focus.
    addField(other, 77, "x", AXTextRange{0, 1});
    ax.setFocus(other);
    auto rewriter = rewriterReturning(std::string("Fixed"));
    auto result = run(captured, "fix", rewriter, CommandReplacePolicy::requireSameFocus);
    EXPECT_EQ(result.outcome, CommandExecutionOutcome::cached("Focus changed since capture."));
    EXPECT_EQ(result.outcome.description(), "Cached (Focus changed since capture.)");
    // The text comes back with the cached outcome, so the caller can still use it although nothing
    // was written.
    EXPECT_EQ(result.rewrittenText, "Fixed");
    EXPECT_TRUE(ax.writes().empty());
}

TEST_F(CommandModeTest, AnotherUnnamedFieldOfTheSameProcessCountsAsTheSame)
{
    auto captured = *engine.captureSelection();
    AXElement sibling = ax.addElement();
    // Same process and role as the captured field, and neither has an identifier, so
    // requireSameFocus finds nothing to tell them apart.
    addField(sibling, 42, "", AXTextRange{0, 0});
    ax.setFocus(sibling);
    auto rewriter = rewriterReturning(std::string("Fixed"));
    auto result = run(captured, "fix", rewriter, CommandReplacePolicy::requireSameFocus);
    EXPECT_EQ(result.outcome, CommandExecutionOutcome::replaced());
    // Written into the captured element, at the captured range.
    ASSERT_EQ(ax.writes().size(), 2u);
    EXPECT_EQ(FakeAccessibility::idOf(ax.handle(field)), ax.writes()[0].element);
    EXPECT_EQ(ax.writes()[0].name, "AXSelectedTextRange");
    EXPECT_EQ(std::get<AXTextRange>(ax.writes()[0].value), (AXTextRange{6, 12}));
    EXPECT_EQ(ax.writes()[1].name, "AXSelectedText");
    EXPECT_EQ(std::get<std::string>(ax.writes()[1].value), "Fixed");
}

TEST_F(CommandModeTest, DifferentIdentifiersAreDifferentElements)
{
    // Has to be set before the capture, which stores the identifier for the later comparison.
    // Process and role match here, so the identifier alone makes the difference.
    ax.node(field).attributes["AXIdentifier"] = AXValue(std::string("body"));
    auto captured = *engine.captureSelection();
    EXPECT_EQ(captured.elementIdentifier, "body");
    AXElement subject = ax.addElement();
    addField(subject, 42, "", AXTextRange{0, 0});
    ax.node(subject).attributes["AXIdentifier"] = AXValue(std::string("subject"));
    ax.setFocus(subject);
    auto rewriter = rewriterReturning(std::string("Fixed"));
    EXPECT_EQ(run(captured, "fix", rewriter, CommandReplacePolicy::requireSameFocus).outcome,
              CommandExecutionOutcome::cached("Focus changed since capture."));
}

TEST_F(CommandModeTest, CurrentFocusWithNothingFocusedFails)
{
    auto captured = *engine.captureSelection();
    ax.setFocus(fail(AXError::noValue));
    auto rewriter = rewriterReturning(std::string("Fixed"));
    EXPECT_EQ(run(captured, "fix", rewriter, CommandReplacePolicy::currentFocus).outcome,
              CommandExecutionOutcome::cached("AX replacement failed."));
    // Focus is restored so that the withdrawn permission is the only obstacle left. The capture
    // was made while it was still granted, so the replacement must check it again.
    ax.setFocus(field);
    trusted = false;
    EXPECT_EQ(run(captured, "fix", rewriter, CommandReplacePolicy::currentFocus).outcome,
              CommandExecutionOutcome::cached("AX replacement failed."));
}

TEST_F(CommandModeTest, RefusedSelectionWriteRewritesTheValue)
{
    // The emoji before the selection counts two units. A range beyond the
    // end appends.
    ax.node(field).attributes["AXValue"] = AXValue(std::string("\xF0\x9F\x98\x80 Hello  some text\n!"));
    // Offset 8 is 2 units of emoji, 1 space and 5 of "Hello". The 12 selected units end at 20,
    // just before the "!".
    ax.node(field).attributes["AXSelectedTextRange"] = AXValue(AXTextRange{8, 12});
    auto captured = *engine.captureSelection();
    // Refuses the text write only; the engine then has to build the new value itself and write
    // AXValue.
    ax.node(field).writeResults["AXSelectedText"] = AXError::failure;
    auto rewriter = rewriterReturning(std::string("Fixed"));
    EXPECT_EQ(run(captured, "fix", rewriter, CommandReplacePolicy::requireSameFocus).outcome,
              CommandExecutionOutcome::replaced());
    EXPECT_EQ(valueOf(field), "\xF0\x9F\x98\x80 HelloFixed!");
    // The caret lands behind the inserted text: 8 + 5 units of "Fixed" = 13, with nothing
    // selected.
    EXPECT_EQ(std::get<AXTextRange>(*ax.attribute(field, "AXSelectedTextRange")), (AXTextRange{13, 0}));

    // The value is now 14 units long, so 99 lies past its end. A fresh capture is needed for the
    // engine to see this range.
    ax.node(field).attributes["AXSelectedTextRange"] = AXValue(AXTextRange{99, 3});
    EXPECT_EQ(run(*engine.captureSelection(), "fix", rewriter, CommandReplacePolicy::currentFocus).outcome,
              CommandExecutionOutcome::replaced());
    EXPECT_EQ(valueOf(field), "\xF0\x9F\x98\x80 HelloFixed!Fixed");
}

} // namespace
