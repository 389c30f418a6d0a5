#pragma once
// The engine card's looks as its views read them (EngineCardRules in QML).
// Engines and tones by raw name ("mlx", "neutral" ...); colours as
// {"token", "opacity"} maps that CardTints resolves. Stateless; main thread.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::pages {

class EngineCardRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The engine's own name and description; empty for an unknown engine.
    Q_INVOKABLE QString defaultName(const QString &engine) const;
    Q_INVOKABLE QString defaultDescription(const QString &engine) const;
    // cardOpacity, radioRing, showsRadioDot, nameSemibold, nameOpacity, border,
    // borderWidth, showsActiveBadge, badge ("none", "status", "unavailable"),
    // descriptionOpacity.
    Q_INVOKABLE QVariantMap look(bool isSelected, bool isUnavailable, bool isSwitchLocked,
                                 const QString &statusLabel) const;
    // {"text", "background"}; an unknown tone is neutral.
    Q_INVOKABLE QVariantMap statusBadgeTint(const QString &tone) const;
    Q_INVOKABLE QVariantMap unavailableBadgeTint() const;
};

} // namespace quillo::mainui::dashboard::pages
