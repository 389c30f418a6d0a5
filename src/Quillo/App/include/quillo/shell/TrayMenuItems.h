#pragma once
// The items of the tray icon's menu for one update phase, in menu order:
// "Open Quillo"; "Update to v<version>…" while an update is available,
// downloading, unpacking or ready to install; a separator; "Quit". No item
// has a keyboard shortcut.
#include <string>
#include <vector>

#include "quillo/update/UpdateState.h"

namespace quillo::shell {

enum class TrayMenuAction { openMainWindow, installUpdate, separator, quit };

struct TrayMenuItem {
    TrayMenuAction action = TrayMenuAction::separator;
    // Empty for the separator.
    std::string title;
    friend bool operator==(const TrayMenuItem &, const TrayMenuItem &) = default;
};

std::vector<TrayMenuItem> trayMenuItems(const update::UpdatePhase &phase);

} // namespace quillo::shell
