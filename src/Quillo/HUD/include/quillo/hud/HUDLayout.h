#pragma once
// The island's layout rules for its QML views, as one singleton `HUDLayout`.
// Each call forwards to the pure function of the same name.
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillo::hud {

class HUDLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit HUDLayout(QObject *parent = nullptr) : QObject(parent) {}

    // The prompt card's height for its message (the panel uses the same rule).
    Q_INVOKABLE double promptHeight(const QString &message) const;
    Q_INVOKABLE double nextTranscribingWidth(double displayed, double measured) const;
    Q_INVOKABLE bool isPermissionsPrompt(const QString &message) const;
    // A list of { title, isGranted } maps.
    Q_INVOKABLE QVariantList permissionItems(const QString &message) const;
};

} // namespace quillo::hud
