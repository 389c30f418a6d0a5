/*
 * Exposes the panel size and the permission rows of a prompt in Qt value types, leaving the
 * calculations to free functions; contentSize gives the size reserved for the panel, not the
 * island's current size.
 */
#include "quillo/hud/HUDLayout.h"

#include <QVariantMap>

#include "quillo/hud/HUDPanelGeometry.h"
#include "quillo/hud/PermissionItems.h"

namespace quillo::hud {

QSizeF HUDLayout::contentSize(const DynamicIslandPhase &phase, bool hasLastResult) const
{
    return panelSize(phase, hasLastResult);
}

bool HUDLayout::isPermissionsPrompt(const QString &message) const { return hud::isPermissionsPrompt(message); }

QVariantList HUDLayout::permissionItems(const QString &message) const
{
    QVariantList list;
    for (const auto &item : hud::permissionItems(message))
        list.append(QVariantMap{{QStringLiteral("title"), item.title}, {QStringLiteral("isGranted"), item.isGranted}});
    return list;
}

} // namespace quillo::hud
