#include "quillo/shell/TrayMenuItems.h"

namespace quillo::shell {

std::vector<TrayMenuItem> trayMenuItems(const update::UpdatePhase &phase)
{
    std::vector<TrayMenuItem> items{{TrayMenuAction::openMainWindow, "Open Quillo"}};
    // The version is there exactly in the four phases that offer the update.
    if (const std::string *version = phase.version())
        items.push_back({TrayMenuAction::installUpdate, "Update to v" + *version + "\u2026"});
    items.push_back({TrayMenuAction::separator, {}});
    items.push_back({TrayMenuAction::quit, "Quit"});
    return items;
}

} // namespace quillo::shell
