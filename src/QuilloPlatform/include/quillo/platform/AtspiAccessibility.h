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
// libatspi is used on one thread of its own, which also receives the
// programs' events; `post` runs work there. A call made on any other thread
// is carried over to it and waited for, so callers that must not block
// (the main thread) post their work instead. Every bus call gives up after
// the call timeout (300 ms unless given). Elements are read through
// libatspi's cache, which the programs' events keep current: uncached reads
// made while an event is handled can deadlock the bus connection.
// Without an accessibility bus every call fails at once with api-disabled, so
// the insertion pipeline pastes or types instead. A bus that was not there at
// start is used from the first call after it appears; once the bus in use
// has gone (its launcher restarted or died) accessibility stays off until the
// process restarts, since libatspi cannot be set up twice in one process. The
// loss is logged once.
// `applications` must outlive this object and answer from any thread.
#include <chrono>
#include <string>

#include "quillo/platform/Accessibility.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

class AtspiAccessibility final : public Accessibility {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{300};

    // The call timeout is the process's: the last one constructed sets it.
    using Log = std::function<void(const std::string &)>;
    explicit AtspiAccessibility(RunningApplications &applications, std::chrono::milliseconds callTimeout = kCallTimeout,
                                Log log = {});
    ~AtspiAccessibility() override;

    // Whether the accessibility bus can be reached (connects on first use and
    // while there has been no bus, on libatspi's thread).
    static bool connect();

    Result<AXValue, AXError> systemFocusedElement() override;
    Result<AXValue, AXError> attribute(const AXElement &element, std::string_view name) override;
    Result<bool, AXError> isAttributeSettable(const AXElement &element, std::string_view name) override;
    AXError setAttribute(const AXElement &element, std::string_view name, const AXValue &value) override;
    Result<std::int32_t, AXError> processId(const AXElement &element) override;
    void post(std::function<void()> work) override;

    // The role name given to an AT-SPI role (its atspi_role_get_name form, e.g.
    // "entry"); "AXUnknown" for roles without a counterpart.
    static std::string roleName(std::string_view atspiRole, bool multiLine);

private:
    RunningApplications &m_applications;
    bool m_logs;
};

} // namespace quillo::platform
