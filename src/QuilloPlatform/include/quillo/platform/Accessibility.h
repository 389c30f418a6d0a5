#pragma once
// What the insertion code reads from and writes to the accessibility tree of
// other applications: the focused element and the focus below an element,
// attributes by name ("AXRole", "AXValue", "AXSelectedText",
// "AXSelectedTextRange", "AXEditable", "AXFocusedUIElement"), whether an
// attribute can be written, writes, and the process that owns an element.
// Every read either fails with an AXError or succeeds with a value of some
// kind (possibly none); callers check the kind they expect.
//
// Implementations: AtspiAccessibility (AT-SPI on Linux) and
// FakeAccessibility (tests). Every call is synchronous; `post` says on which
// thread a backend wants its calls made (onAccessibilityThread in
// AccessibilityWork.h awaits work there).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "quillo/bridge/Result.h"
#include "quillo/platform/AXError.h"

namespace quillo::platform {

// One element of another application's accessibility tree. Backends subclass
// it; the insertion code only passes elements around and compares them.
class AXNode {
public:
    virtual ~AXNode() = default;
    // Whether both handles name the same element of the same application.
    virtual bool sameAs(const AXNode &other) const = 0;
};
using AXElement = std::shared_ptr<const AXNode>;

// A text range in UTF-16 code units, as the text fields report it.
struct AXTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const AXTextRange &, const AXTextRange &) = default;
};

// The value of a successful read. std::monostate: the read succeeded without
// a value. std::int64_t and double: numbers (a boolean attribute may come as
// a number).
using AXValue = std::variant<std::monostate, std::string, bool, std::int64_t, double, AXTextRange, AXElement>;

namespace ax {
inline constexpr std::string_view kFocusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view kRole = "AXRole";
inline constexpr std::string_view kValue = "AXValue";
inline constexpr std::string_view kSelectedText = "AXSelectedText";
inline constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view kEditable = "AXEditable";
} // namespace ax

class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The element that has the keyboard focus on the whole display
    // ("AXFocusedUIElement" of the system-wide element).
    virtual Result<AXValue, AXError> systemFocusedElement() = 0;
    virtual Result<AXValue, AXError> attribute(const AXElement &element, std::string_view name) = 0;
    virtual Result<bool, AXError> isAttributeSettable(const AXElement &element, std::string_view name) = 0;
    // `value` is text for "AXValue" and "AXSelectedText", a range for
    // "AXSelectedTextRange".
    virtual AXError setAttribute(const AXElement &element, std::string_view name, const AXValue &value) = 0;
    virtual Result<std::int32_t, AXError> processId(const AXElement &element) = 0;

    // Runs `work` (calls on this backend and on the elements it handed out)
    // on the thread this backend's calls belong to, and returns at once. By
    // default that is the caller's thread, so the work has run on return.
    virtual void post(std::function<void()> work) { work(); }
};

} // namespace quillo::platform
