#pragma once
// The rows of a permissions prompt, read from the prompt's message: every line
// that starts with a bullet is one permission, granted when it carries a check
// mark. Pure.
#include <QString>

#include <vector>

namespace quillo::hud {

struct PermissionItem {
    QString title;
    bool isGranted = false;
    friend bool operator==(const PermissionItem &, const PermissionItem &) = default;
};

// True when the message is a permissions prompt (the literal, case-sensitive
// "Permissions required" anywhere in it).
bool isPermissionsPrompt(const QString &message);

// Lines are split at line feeds (a carriage return before one belongs to the
// break), empty lines dropped. A line is an item when its very first character
// is "•"; its title loses the bullets and spaces at both ends, every "✓", and
// then the spaces and tabs at both ends.
std::vector<PermissionItem> permissionItems(const QString &message);

} // namespace quillo::hud
