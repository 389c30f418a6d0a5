/*
 * Gives typed access to accessibility elements: reads become optionals and writes become booleans.
 * A failed read and a value of an unexpected type both end as nullopt, so callers cannot tell them
 * apart. Focus can also be followed downwards, from the element the system reports to the
 * innermost one that the elements themselves name.
 */
#include "quillo/platform/AXInspector.h"

namespace quillo::platform {

// A null element counts as absent, so an element returned from here can be dereferenced without
// another check.
std::optional<AXElement> elementIn(const Result<AXValue, AXError> &read)
{
    if (!read)
        return std::nullopt;
    const auto *element = std::get_if<AXElement>(&*read);
    if (!element || !*element)
        return std::nullopt;
    return *element;
}

std::optional<AXElement> AXInspector::copyFocusedElement()
{
    return elementIn(m_ax.systemFocusedElement());
}

std::optional<AXElement> AXInspector::copyFocusedElement(const AXElement &element)
{
    return elementIn(m_ax.attribute(element, ax::kFocusedUIElement));
}

// Follows each element's own focused element until there is none or it names itself. The step
// limit ends longer cycles, such as two elements naming each other. If nothing deeper is found,
// the given element comes back.
AXElement AXInspector::deepFocusedElement(const AXElement &element)
{
    AXElement current = element;
    for (int step = 0; step < kMaxFocusDescent; ++step) {
        auto next = copyFocusedElement(current);
        if (!next || (*next)->sameAs(*current))
            break;
        current = std::move(*next);
    }
    return current;
}

std::optional<AXElement> AXInspector::copyFocusedElementDeep()
{
    auto focused = copyFocusedElement();
    if (!focused)
        return std::nullopt;
    return deepFocusedElement(*focused);
}

std::optional<std::string> AXInspector::copyStringAttribute(const AXElement &element, std::string_view name)
{
    auto read = m_ax.attribute(element, name);
    if (!read)
        return std::nullopt;
    // The text can be moved out because the read result is local.
    if (auto *text = std::get_if<std::string>(&*read))
        return std::move(*text);
    return std::nullopt;
}

std::optional<std::string> AXInspector::copySelectedText(const AXElement &element)
{
    return copyStringAttribute(element, ax::kSelectedText);
}

std::optional<std::string> AXInspector::copyValueString(const AXElement &element)
{
    return copyStringAttribute(element, ax::kValue);
}

std::optional<AXTextRange> AXInspector::copySelectedTextRange(const AXElement &element)
{
    auto read = m_ax.attribute(element, ax::kSelectedTextRange);
    if (!read)
        return std::nullopt;
    if (auto *range = std::get_if<AXTextRange>(&*read))
        return *range;
    return std::nullopt;
}

std::optional<std::int32_t> AXInspector::pid(const AXElement &element)
{
    auto read = m_ax.processId(element);
    if (!read)
        return std::nullopt;
    return *read;
}

// True reports only the status of the call; AXInserter reads the element again to see whether the
// text really changed.
bool AXInspector::setSelectedText(const AXElement &element, const std::string &text)
{
    return m_ax.setAttribute(element, ax::kSelectedText, AXValue(text)) == AXError::success;
}

bool AXInspector::setValue(const AXElement &element, const std::string &value)
{
    return m_ax.setAttribute(element, ax::kValue, AXValue(value)) == AXError::success;
}

bool AXInspector::setSelectedTextRange(const AXElement &element, AXTextRange range)
{
    if (range.location < 0 || range.length < 0)
        return false; // no range value can be made from it
    return m_ax.setAttribute(element, ax::kSelectedTextRange, AXValue(range)) == AXError::success;
}

} // namespace quillo::platform
