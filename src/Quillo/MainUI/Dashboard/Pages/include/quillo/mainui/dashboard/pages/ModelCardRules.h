#pragma once
// The model card's constants, texts and looks as its views read them
// (ModelCardRules in QML). Variants and states by raw name ("fast",
// "downloading" ...); colours as {"token", "opacity"} maps that CardTints
// resolves. Stateless; main thread.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::pages {

class ModelCardRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // symbol, title, description, detailsText, totalMB; turbo's for an unknown name.
    Q_INVOKABLE QVariantMap variantInfo(const QString &variant) const;
    Q_INVOKABLE QString failedMessageText(const QString &message) const;
    // An unknown state counts as available.
    Q_INVOKABLE bool isSelectable(const QString &state, bool isActive, bool isSwitching) const;
    // fillOpacity, border, borderWidth, iconOpacity, titleOpacity, titleSemibold,
    // descriptionOpacity, trailing ("cancel", "spinner", "activePill",
    // "checkmark", "download"), checkmarkOpacity, showsPointingHand.
    Q_INVOKABLE QVariantMap look(const QString &state, bool isActive, bool isSwitching, bool isHovered) const;
    Q_INVOKABLE bool showsRecommendedBadge(const QString &variant, const QString &state) const;
    // fillFraction, downloadedMB, percent, text.
    Q_INVOKABLE QVariantMap progress(double progress, int totalMB) const;
};

} // namespace quillo::mainui::dashboard::pages
