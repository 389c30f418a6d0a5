#pragma once
// Accessibility over AT-SPI (libatspi), the accessibility bus of Linux
// desktops. The display's focus is the focused accessible of the application
// that owns the active window; "AXFocusedUIElement" of an element is the
// element itself when it has the focus, else its focused descendant. Roles
// are given the role names the insertion code knows ("AXTextField",
// "AXTextArea", "AXComboBox", "AXWebArea", ...), text offsets are converted
// to UTF-16 code units, and bus failures become AXError codes. An
// application that exposes no focused accessible gives no focus (no-value).
//
// Main thread only; every call is a synchronous call on the accessibility
// bus that gives up after 300 ms. Elements are read through libatspi's cache,
// which the programs' events keep current: uncached reads made while an
// event is handled can deadlock the bus connection. `applications` must outlive this object.
#include <string>

#include "quillo/platform/Accessibility.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

class AtspiAccessibility final : public Accessibility {
public:
    explicit AtspiAccessibility(RunningApplications &applications);
    ~AtspiAccessibility() override;

    // Whether the accessibility bus could be reached (connects on first use).
    static bool connect();

    Result<AXValue, AXError> systemFocusedElement() override;
    Result<AXValue, AXError> attribute(const AXElement &element, std::string_view name) override;
    Result<bool, AXError> isAttributeSettable(const AXElement &element, std::string_view name) override;
    AXError setAttribute(const AXElement &element, std::string_view name, const AXValue &value) override;
    Result<std::int32_t, AXError> processId(const AXElement &element) override;

    // The role name given to an AT-SPI role (its atspi_role_get_name form, e.g.
    // "entry"); "AXUnknown" for roles without a counterpart.
    static std::string roleName(std::string_view atspiRole, bool multiLine);

private:
    RunningApplications &m_applications;
};

} // namespace quillo::platform
