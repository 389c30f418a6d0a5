#pragma once
// The sidebar's buttons for its view: one map per button, "name" (the page's
// raw value), "title" and "symbol"; the list's in order and the bottom one.
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::sidebar {

class SidebarCatalog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList listItems READ listItems CONSTANT)
    Q_PROPERTY(QVariantMap bottomItem READ bottomItem CONSTANT)

public:
    explicit SidebarCatalog(QObject *parent = nullptr);

    QVariantList listItems() const;
    QVariantMap bottomItem() const;
};

} // namespace quillo::mainui::dashboard::sidebar
