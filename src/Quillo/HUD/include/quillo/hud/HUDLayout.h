#pragma once
// The island's layout rules for its QML views, as one singleton `HUDLayout`.
// Each call forwards to one of the pure layout functions.
#include <QObject>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "quillo/hud/DynamicIslandPhase.h"

namespace quillo::hud {

class HUDLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit HUDLayout(QObject *parent = nullptr) : QObject(parent) {}

    // The frame of a phase's content: the phase's size in the HUD's size table
    // (the panel's size for it).
    Q_INVOKABLE QSizeF contentSize(const quillo::hud::DynamicIslandPhase &phase, bool hasLastResult) const;
    Q_INVOKABLE bool isPermissionsPrompt(const QString &message) const;
    // A list of { title, isGranted } maps.
    Q_INVOKABLE QVariantList permissionItems(const QString &message) const;
};

} // namespace quillo::hud
