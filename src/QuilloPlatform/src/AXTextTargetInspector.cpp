/*
 * Decides whether an accessibility element accepts text by trying several signs in turn, as
 * elements differ in what they expose. The first positive sign settles it, and a sign that cannot
 * be read counts as missing, not as a refusal.
 */
#include "quillo/platform/AXTextTargetInspector.h"

#include <array>

namespace quillo::platform {

// Accepts numbers as well as booleans, with nonzero as true; other types give nullopt.
std::optional<bool> AXTextTargetInspector::copyAXBoolAttribute(const AXElement &element, std::string_view name)
{
    auto read = m_inspector.accessibility().attribute(element, name);
    if (!read)
        return std::nullopt;
    if (auto *flag = std::get_if<bool>(&*read))
        return *flag;
    if (auto *number = std::get_if<std::int64_t>(&*read))
        return *number != 0;
    if (auto *number = std::get_if<double>(&*read))
        return *number != 0.0;
    return std::nullopt;
}

bool AXTextTargetInspector::isEditableTextTarget(const AXElement &element)
{
    if (copyAXBoolAttribute(element, ax::kEditable) == true)
        return true;
    // An empty range is enough: a bare caret such as {0, 0} counts.
    if (m_inspector.copySelectedTextRange(element))
        return true;
    static constexpr std::array<std::string_view, 4> kTextRoles{"AXTextField", "AXTextArea", "AXSearchField",
                                                                "AXComboBox"};
    if (auto role = m_inspector.copyStringAttribute(element, ax::kRole)) {
        for (auto textRole : kTextRoles)
            if (*role == textRole)
                return true;
    }
    auto &ax = m_inspector.accessibility();
    for (auto name : {ax::kSelectedText, ax::kValue}) {
        auto settable = ax.isAttributeSettable(element, name);
        // A failed query is skipped, so the other attribute still gets its turn.
        if (settable && *settable)
            return true;
    }
    return false;
}

} // namespace quillo::platform
