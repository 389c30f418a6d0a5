/*
 * Captures the selected text of the focused element, has a rewriter change it by an instruction,
 * and writes the result back over the selection. The rewrite is awaited, so focus may move in the
 * meantime; the capture therefore keeps the element and its range, and the write step compares
 * that element with the current focus unless the policy asks for whatever is focused now. When the
 * write fails, the finished text is still returned, in a cached outcome.
 */
#include "quillo/platform/CommandModeEngine.h"

#include <QString>

#include "quillo/bridge/Unicode.h"
#include "quillo/platform/AXInserter.h"

namespace quillo::platform {

namespace {

constexpr std::string_view kIdentifier = "AXIdentifier";

// Trims through QString, so whitespace is judged per Unicode character and not per UTF-8 byte;
// inner whitespace is kept.
std::string trimmed(const std::string &text) { return QString::fromStdString(text).trimmed().toStdString(); }

} // namespace

std::string CapturedSelection::debugString() const
{
    std::string line;
    auto add = [&line](const std::string &pair) {
        if (!line.empty())
            line += ' ';
        line += pair;
    };
    if (frontmostBundleId)
        add("frontmost=" + *frontmostBundleId);
    if (frontmostPid)
        add("pid=" + std::to_string(*frontmostPid));
    if (elementRole)
        add("role=" + *elementRole);
    if (elementIdentifier)
        add("id=" + *elementIdentifier);
    if (elementPid)
        add("elPid=" + std::to_string(*elementPid));
    if (selectedRange)
        add("range=" + std::to_string(selectedRange->location) + "," + std::to_string(selectedRange->length));
    // Only the length of the selection goes into the line, not its text. It counts graphemes, so
    // an "e" with a combining accent adds 1, while the range above keeps the units the
    // accessibility interface reported.
    add("selLen=" + std::to_string(unicode::graphemeCount(selectedText)));
    return line;
}

std::string CommandExecutionOutcome::description() const
{
    switch (kind) {
    case Kind::replaced:
        return "Replaced selection";
    case Kind::cached:
        return "Cached (" + reason + ")";
    case Kind::failed:
        return "Failed (" + reason + ")";
    }
    // Reached only when kind holds a value outside the enumerators; it then reads as a failure.
    return "Failed (" + reason + ")";
}

std::string_view CommandModeEngine::describe(CaptureError error)
{
    switch (error) {
    case CaptureError::accessibilityPermissionMissing:
        return "Accessibility permission missing.";
    case CaptureError::noFocusedElement:
        return "No focused element.";
    case CaptureError::noSelection:
        return "No selected text.";
    }
    return "No focused element.";
}

std::string_view CommandModeEngine::describe(ReplaceError error)
{
    switch (error) {
    case ReplaceError::focusChanged:
        return "Focus changed since capture.";
    case ReplaceError::axFailed:
        return "AX replacement failed.";
    }
    return "AX replacement failed.";
}

CommandModeEngine::CommandModeEngine(AXInspector &inspector, RunningApplications &applications,
                                     async::Clock &clock, std::function<bool()> isTrusted)
    : m_inspector(inspector), m_applications(applications), m_clock(clock), m_isTrusted(std::move(isTrusted))
{
}

Result<CapturedSelection, CommandModeEngine::CaptureError> CommandModeEngine::captureSelection()
{
    // A missing trust callback counts as no permission; testing it first also matters because
    // calling an empty std::function throws.
    if (!m_isTrusted || !m_isTrusted())
        return fail(CaptureError::accessibilityPermissionMissing);
    const auto frontmostBundleId = m_applications.frontmostApplicationIdentifier();
    const auto frontmostPid = m_applications.frontmostProcessId();
    auto element = m_inspector.copyFocusedElement();
    if (!element)
        return fail(CaptureError::noFocusedElement);
    std::string selected = m_inspector.copySelectedText(*element).value_or(std::string());
    // A failed read became an empty string above, so it ends here just like a selection of blanks
    // only. The trimmed copy serves this test alone: the capture keeps the selection with its
    // outer whitespace.
    if (trimmed(selected).empty())
        return fail(CaptureError::noSelection);
    return CapturedSelection{frontmostBundleId,
                             frontmostPid,
                             *element,
                             m_inspector.pid(*element),
                             m_inspector.copyStringAttribute(*element, ax::kRole),
                             m_inspector.copyStringAttribute(*element, kIdentifier),
                             std::move(selected),
                             m_inspector.copySelectedTextRange(*element),
                             m_clock.wallNow()};
}

QCoro::Task<CommandExecutionResult> CommandModeEngine::execute(CapturedSelection captured, std::string instruction,
                                                               CommandRewriter &rewriter,
                                                               CommandReplacePolicy replacePolicy,
                                                               std::function<std::string(const std::string &)> transformOutput)
{
    const std::string command = trimmed(instruction);
    if (command.empty())
        co_return CommandExecutionResult{CommandExecutionOutcome::failed("Instruction is empty."), std::nullopt};
    // The rewriter gets the selection untrimmed but the instruction trimmed.
    auto rewritten = co_await rewriter.rewrite(captured.selectedText, command);
    if (!rewritten)
        co_return CommandExecutionResult{
            CommandExecutionOutcome::failed("LLM rewrite failed: " + rewritten.error().description), std::nullopt};
    std::string text = trimmed(*rewritten);
    // The hook sees text that is already trimmed, and its result is trimmed again, so a hook that
    // returns only blanks is caught by the empty check below.
    if (transformOutput)
        text = trimmed(transformOutput(text));
    if (text.empty())
        co_return CommandExecutionResult{CommandExecutionOutcome::failed("LLM output is empty."), std::nullopt};
    // The rewrite has succeeded by now, so a failed replacement carries the text along with the
    // reason; the failures above carry no text.
    if (auto error = replaceSelection(captured, text, replacePolicy))
        co_return CommandExecutionResult{CommandExecutionOutcome::cached(std::string(describe(*error))), text};
    co_return CommandExecutionResult{CommandExecutionOutcome::replaced(), text};
}

// An empty optional means success and a value names the failure. Permission is asked again here
// because it may have been withdrawn while the rewrite was awaited.
std::optional<CommandModeEngine::ReplaceError>
CommandModeEngine::replaceSelection(const CapturedSelection &captured, const std::string &replacement,
                                    CommandReplacePolicy policy)
{
    if (!m_isTrusted || !m_isTrusted())
        return ReplaceError::axFailed;
    const auto focused = m_inspector.copyFocusedElement();
    // This policy ignores the captured element and range. Passing no range makes the write act on
    // the live selection of the element that is focused now.
    if (policy == CommandReplacePolicy::currentFocus) {
        if (!focused || !tryReplaceSelection(*focused, std::nullopt, replacement))
            return ReplaceError::axFailed;
        return std::nullopt;
    }
    if (!focused || !isSameElement(captured.element, *focused, captured))
        return ReplaceError::focusChanged;
    // The identity check has passed, so the write goes to the captured element, with the captured
    // range selected again first.
    if (!tryReplaceSelection(captured.element, captured.selectedRange, replacement))
        return ReplaceError::axFailed;
    return std::nullopt;
}

// Answers false only on a proven difference: both process ids known and unequal, or both
// identifiers known and unequal. With process 10 on both sides, identifiers "a" and "b" differ,
// but "a" against a missing identifier counts as the same.
bool CommandModeEngine::isSameElement(const AXElement &captured, const AXElement &focused,
                                      const CapturedSelection &selection)
{
    const auto capturedPid = m_inspector.pid(captured);
    const auto focusedPid = m_inspector.pid(focused);
    if (capturedPid && focusedPid && *capturedPid != *focusedPid)
        return false;
    // The identifier recorded at capture wins over a fresh read.
    const auto capturedId = selection.elementIdentifier ? selection.elementIdentifier
                                                        : m_inspector.copyStringAttribute(captured, kIdentifier);
    const auto focusedId = m_inspector.copyStringAttribute(focused, kIdentifier);
    if (capturedId && focusedId && *capturedId != *focusedId)
        return false;
    return true; // two unnamed fields of one application count as the same
}

// Tries to replace the selection directly, and if the element refuses, rebuilds its whole value
// with the replacement spliced in.
bool CommandModeEngine::tryReplaceSelection(const AXElement &element, std::optional<AXTextRange> fallbackRange,
                                            const std::string &replacement)
{
    if (fallbackRange)
        (void)m_inspector.setSelectedTextRange(element, *fallbackRange); // the write below decides
    if (m_inspector.setSelectedText(element, replacement))
        return true;
    const auto value = m_inspector.copyValueString(element);
    if (!value)
        return false;
    // The offset is in UTF-16 units, as QString counts them. The range is chosen in order: the
    // caller's, the element's current one, then the end of the value. For "abc" with no range to
    // be had it is 3,0, which appends.
    AXTextRange range{static_cast<std::int64_t>(QString::fromStdString(*value).size()), 0};
    if (fallbackRange)
        range = *fallbackRange;
    else if (auto current = m_inspector.copySelectedTextRange(element))
        range = *current;
    auto [newValue, caret] = replace(*value, range, replacement);
    if (!m_inspector.setValue(element, newValue))
        return false;
    (void)m_inspector.setSelectedTextRange(element, caret); // the caret is a courtesy
    return true;
}

std::pair<std::string, AXTextRange> CommandModeEngine::replace(const std::string &original, AXTextRange range,
                                                               const std::string &replacement)
{
    return AXInserter::replace(original, range, replacement);
}

} // namespace quillo::platform
