#pragma once
// Command mode's two halves that touch other applications: capturing the
// text the user selected, and executing one command on it (rewrite through a
// CommandRewriter, then write the result over the selection, into the
// captured element or into whatever has the focus now). Writes no log lines;
// CapturedSelection::debugString() holds no selected text. Main thread only;
// the services outlive the engine.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"
#include "quillo/bridge/Result.h"
#include "quillo/platform/AXInspector.h"
#include "quillo/platform/CommandRewriter.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

struct CapturedSelection {
    std::optional<std::string> frontmostBundleId;
    std::optional<std::int32_t> frontmostPid;
    AXElement element;
    std::optional<std::int32_t> elementPid;
    std::optional<std::string> elementRole;
    std::optional<std::string> elementIdentifier;
    std::string selectedText; // exactly as read
    std::optional<AXTextRange> selectedRange;
    async::WallTime capturedAt;

    // "frontmost=... pid=... role=... id=... elPid=... range=L,N selLen=N".
    std::string debugString() const;
};

enum class CommandReplacePolicy { requireSameFocus, currentFocus };

struct CommandExecutionOutcome {
    enum class Kind { replaced, cached, failed };
    Kind kind = Kind::failed;
    std::string reason; // for cached and failed

    static CommandExecutionOutcome replaced() { return {Kind::replaced, {}}; }
    static CommandExecutionOutcome cached(std::string reason) { return {Kind::cached, std::move(reason)}; }
    static CommandExecutionOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    // "Replaced selection", "Cached (reason)", "Failed (reason)".
    std::string description() const;

    friend bool operator==(const CommandExecutionOutcome &, const CommandExecutionOutcome &) = default;
};

struct CommandExecutionResult {
    CommandExecutionOutcome outcome;
    std::optional<std::string> rewrittenText; // for replaced and cached
};

class CommandModeEngine {
public:
    enum class CaptureError { accessibilityPermissionMissing, noFocusedElement, noSelection };
    enum class ReplaceError { focusChanged, axFailed };

    static std::string_view describe(CaptureError error);
    static std::string_view describe(ReplaceError error);

    // `isTrusted` is the accessibility check; it never prompts.
    CommandModeEngine(AXInspector &inspector, RunningApplications &applications, async::Clock &clock,
                      std::function<bool()> isTrusted);

    Result<CapturedSelection, CaptureError> captureSelection();
    QCoro::Task<CommandExecutionResult>
    execute(CapturedSelection captured, std::string instruction, CommandRewriter &rewriter,
            CommandReplacePolicy replacePolicy, std::function<std::string(const std::string &)> transformOutput = {});

    // `original` with `range` (clamped into it) replaced, and the caret after
    // the replacement; UTF-16 units.
    static std::pair<std::string, AXTextRange> replace(const std::string &original, AXTextRange range,
                                                       const std::string &replacement);

private:
    std::optional<ReplaceError> replaceSelection(const CapturedSelection &captured, const std::string &replacement,
                                                 CommandReplacePolicy policy);
    bool isSameElement(const AXElement &captured, const AXElement &focused, const CapturedSelection &selection);
    bool tryReplaceSelection(const AXElement &element, std::optional<AXTextRange> fallbackRange,
                             const std::string &replacement);

    AXInspector &m_inspector;
    RunningApplications &m_applications;
    async::Clock &m_clock;
    std::function<bool()> m_isTrusted;
};

} // namespace quillo::platform
