#pragma once
// Whether a focused element can take text: an editable flag, a selected
// range, a text role or a settable text attribute, tested in that order.
// Runs on the accessibility backend's thread (Accessibility::post).
#include <optional>
#include <string_view>

#include "quillo/platform/AXInspector.h"

namespace quillo::platform {

class AXTextTargetInspector {
public:
    explicit AXTextTargetInspector(AXInspector &inspector) : m_inspector(inspector) {}

    // A boolean attribute; a number counts as its boolean value.
    std::optional<bool> copyAXBoolAttribute(const AXElement &element, std::string_view name);
    bool isEditableTextTarget(const AXElement &element);

private:
    AXInspector &m_inspector;
};

} // namespace quillo::platform
