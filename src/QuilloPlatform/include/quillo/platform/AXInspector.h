#pragma once
// Small reads and writes of accessibility attributes over an Accessibility
// backend, with the descent from the display's focus to the innermost focused
// element. A read gives a value only when it succeeds with a value of the
// expected kind. Runs on the backend's thread (Accessibility::post), which
// must outlive the inspector.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/platform/Accessibility.h"

namespace quillo::platform {

class AXInspector {
public:
    // Steps the descent takes at most below its start.
    static constexpr int kMaxFocusDescent = 4;

    explicit AXInspector(Accessibility &accessibility) : m_ax(accessibility) {}

    Accessibility &accessibility() const { return m_ax; }

    // "AXFocusedUIElement" of the whole display, or of `element`.
    std::optional<AXElement> copyFocusedElement();
    std::optional<AXElement> copyFocusedElement(const AXElement &element);
    // The innermost focused element below `element`, at most kMaxFocusDescent
    // steps down; stops where a read fails, gives nothing or names the element
    // itself. Never empty: at worst `element`.
    AXElement deepFocusedElement(const AXElement &element);
    // copyFocusedElement(), then the descent; nothing when the first read is.
    std::optional<AXElement> copyFocusedElementDeep();

    std::optional<std::string> copyStringAttribute(const AXElement &element, std::string_view name);
    std::optional<std::string> copySelectedText(const AXElement &element);
    std::optional<std::string> copyValueString(const AXElement &element);
    std::optional<AXTextRange> copySelectedTextRange(const AXElement &element);
    std::optional<std::int32_t> pid(const AXElement &element);

    // Each is true when the write reports success.
    bool setSelectedText(const AXElement &element, const std::string &text);
    bool setValue(const AXElement &element, const std::string &value);
    bool setSelectedTextRange(const AXElement &element, AXTextRange range);

private:
    Accessibility &m_ax;
};

// Whether a read gave an element, and which.
std::optional<AXElement> elementIn(const Result<AXValue, AXError> &read);

} // namespace quillo::platform
