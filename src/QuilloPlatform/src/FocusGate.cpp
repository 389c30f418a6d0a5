/*
 * Finds the focused accessibility element and reads its owner, role, text and selection into a
 * snapshot that can be compared before and after an insertion. A context captured earlier can be
 * handed back in, so that the snapshot reads that element without a second search. Failed reads do
 * not stop a snapshot: they are gathered as text entries beside the values that could be read.
 */
#include "quillo/platform/FocusGate.h"

#include "quillo/platform/InsertionContextClassifier.h"

namespace quillo::platform {

FocusGate::FocusGate(AXInspector &inspector, RunningApplications &applications, async::Clock &clock)
    : m_inspector(inspector), m_applications(applications), m_clock(clock)
{
}

InsertionVerificationSnapshot FocusGate::VerificationSnapshot::toInsertionSnapshot() const
{
    return {pid, bundleId, role, value, selectedText, selectedRange};
}

// Builds one entry as label, number and description: label "X" with code 5 gives "X=5:" followed
// by the text for that code.
std::string FocusGate::readError(std::string_view label, std::int32_t code)
{
    std::string entry(label);
    entry += '=';
    entry += std::to_string(code);
    entry += ':';
    entry += describeAXError(code);
    return entry;
}

std::optional<FocusGate::FocusedContext> FocusGate::captureFocusedContext()
{
    auto focused = m_inspector.copyFocusedElement();
    if (!focused)
        return std::nullopt;
    FocusedContext context;
    // Process id and role are read from the innermost element, not from the one the search started
    // with, so the fields of a context belong together.
    context.element = m_inspector.deepFocusedElement(*focused);
    context.pid = m_inspector.pid(context.element);
    if (context.pid)
        context.bundleId = m_applications.applicationIdentifier(*context.pid);
    context.role = m_inspector.copyStringAttribute(context.element, ax::kRole);
    return context;
}

// The application of the focused element decides when it is known. Otherwise the frontmost
// application stands in, still paired with the element's role if there is one.
InsertionAppProfile FocusGate::classifyInsertionContext(const std::optional<FocusedContext> &focusContext)
{
    if (focusContext && focusContext->bundleId)
        return InsertionContextClassifier::classify(focusContext->bundleId, focusContext->role);
    std::optional<std::string> role;
    if (focusContext)
        role = focusContext->role;
    return InsertionContextClassifier::classify(m_applications.frontmostApplicationIdentifier(), role);
}

// An element and errors can come back together: when a step of the descent fails, the error is
// noted and the last element reached is still returned.
std::pair<std::optional<AXElement>, std::vector<std::string>> FocusGate::copyFocusedElementDeepWithErrors()
{
    std::vector<std::string> errors;
    auto &ax = m_inspector.accessibility();
    auto system = ax.systemFocusedElement();
    if (!system) {
        errors.push_back(readError("AXFocusedUIElement(system)", code(system.error())));
        return {std::nullopt, std::move(errors)};
    }
    auto focused = elementIn(system);
    if (!focused) // read without an element: nothing focused, nothing failed
        return {std::nullopt, std::move(errors)};
    AXElement current = *focused;
    // The bound ends the descent even if elements keep naming one another as focused.
    for (int depth = 0; depth < AXInspector::kMaxFocusDescent; ++depth) {
        auto read = ax.attribute(current, ax::kFocusedUIElement);
        if (!read) {
            errors.push_back(readError("AXFocusedUIElement(depth:" + std::to_string(depth) + ")",
                                       code(read.error())));
            break;
        }
        auto next = elementIn(read);
        // An element that names itself, or names none, is the innermost one.
        if (!next || (*next)->sameAs(*current))
            break;
        current = std::move(*next);
    }
    return {std::move(current), std::move(errors)};
}

// The second value is the error code of a failed read. Both are empty when the read succeeded but
// the attribute is not a string.
std::pair<std::optional<std::string>, std::optional<std::int32_t>>
FocusGate::copyStringAttributeWithError(const AXElement &element, std::string_view attribute)
{
    auto read = m_inspector.accessibility().attribute(element, attribute);
    if (!read)
        return {std::nullopt, code(read.error())};
    if (auto *text = std::get_if<std::string>(&*read))
        return {std::move(*text), std::nullopt};
    return {std::nullopt, std::nullopt};
}

std::pair<std::optional<AXTextRange>, std::optional<std::int32_t>>
FocusGate::copySelectedTextRangeWithError(const AXElement &element)
{
    auto read = m_inspector.accessibility().attribute(element, ax::kSelectedTextRange);
    if (!read)
        return {std::nullopt, code(read.error())};
    // An attribute without a value is reported with the success code, so it still leaves an entry
    // in the read errors; a value of another type leaves none.
    if (std::holds_alternative<std::monostate>(*read))
        return {std::nullopt, code(AXError::success)};
    if (auto *range = std::get_if<AXTextRange>(&*read))
        return {*range, std::nullopt};
    return {std::nullopt, std::nullopt};
}

FocusGate::VerificationSnapshotMetrics
FocusGate::captureVerificationSnapshotMetrics(const std::optional<FocusedContext> &focusContext)
{
    const auto start = m_clock.now();
    VerificationSnapshotMetrics metrics;
    AXElement element;
    if (focusContext) {
        element = focusContext->element;
    } else {
        auto [found, errors] = copyFocusedElementDeepWithErrors();
        metrics.readErrors = std::move(errors);
        // Without an element the snapshot stays empty, but the errors and the time spent are still
        // reported.
        if (!found) {
            metrics.elapsedMs = async::toMilliseconds(m_clock.now() - start);
            return metrics;
        }
        element = std::move(*found);
    }

    VerificationSnapshot snapshot;
    auto &ax = m_inspector.accessibility();
    if (auto pid = ax.processId(element)) {
        snapshot.pid = *pid;
        snapshot.bundleId = m_applications.applicationIdentifier(*pid);
    } else {
        metrics.readErrors.push_back(readError("AXPID", code(pid.error())));
    }
    // A failed read leaves its field empty and adds an entry under the attribute's name; the
    // remaining reads go on.
    auto readText = [&](std::string_view name, std::optional<std::string> &field) {
        auto [text, error] = copyStringAttributeWithError(element, name);
        field = std::move(text);
        if (error)
            metrics.readErrors.push_back(readError(name, *error));
    };
    readText(ax::kRole, snapshot.role);
    readText(ax::kValue, snapshot.value);
    readText(ax::kSelectedText, snapshot.selectedText);
    auto [range, rangeError] = copySelectedTextRangeWithError(element);
    snapshot.selectedRange = range;
    if (rangeError)
        metrics.readErrors.push_back(readError(ax::kSelectedTextRange, *rangeError));

    // Set even when reads failed, so a present snapshot proves only that there was an element to
    // ask.
    metrics.snapshot = std::move(snapshot);
    metrics.elapsedMs = async::toMilliseconds(m_clock.now() - start);
    return metrics;
}

} // namespace quillo::platform
