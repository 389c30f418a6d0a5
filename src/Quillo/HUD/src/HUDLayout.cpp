#include "quillo/hud/HUDLayout.h"

#include <QVariantMap>

#include "quillo/hud/HUDPanelGeometry.h"
#include "quillo/hud/IslandLayout.h"
#include "quillo/hud/PermissionItems.h"

namespace quillo::hud {

double HUDLayout::promptHeight(const QString &message) const { return promptCardHeight(message); }

double HUDLayout::nextTranscribingWidth(double displayed, double measured) const
{
    return hud::nextTranscribingWidth(displayed, measured);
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
