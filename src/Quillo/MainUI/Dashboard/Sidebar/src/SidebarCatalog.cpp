#include "quillo/mainui/dashboard/sidebar/SidebarCatalog.h"

#include <QString>

#include "quillo/mainui/dashboard/sidebar/SidebarEntries.h"

namespace quillo::mainui::dashboard::sidebar {

namespace {

QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QVariantMap entryMap(NavItem item)
{
    const auto entry = sidebarEntry(item);
    return {{QStringLiteral("name"), text(viewmodels::rawValue(item))},
            {QStringLiteral("title"), text(entry.title)},
            {QStringLiteral("symbol"), text(entry.symbol)}};
}

} // namespace

SidebarCatalog::SidebarCatalog(QObject *parent) : QObject(parent) {}

QVariantList SidebarCatalog::listItems() const
{
    QVariantList items;
    for (const auto item : kSidebarListItems)
        items.append(entryMap(item));
    return items;
}

QVariantMap SidebarCatalog::bottomItem() const
{
    return entryMap(kSidebarBottomItem);
}

} // namespace quillo::mainui::dashboard::sidebar
