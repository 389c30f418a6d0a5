/*
 * Makes the engine card rules callable with Qt types. Engine and tone names arrive as text and are
 * parsed into enums, the plain C++ rules decide, and the results go back as maps in which each
 * tint is itself a map. No state is kept between calls.
 */
#include "quillo/mainui/dashboard/pages/EngineCardRules.h"

#include "quillo/mainui/dashboard/pages/CardTintMap.h"
#include "quillo/mainui/dashboard/pages/EngineCardLook.h"

namespace quillo::mainui::dashboard::pages {

namespace {

// Both tints become nested maps with a token and an opacity, as built by cardTintMap.
QVariantMap badgeMap(const BadgeTint &tint)
{
    return {{QStringLiteral("text"), cardTintMap(tint.text)}, {QStringLiteral("background"), cardTintMap(tint.background)}};
}

// The match is case-sensitive, and unknown text counts as neutral: "danger" gives danger, "Danger"
// gives neutral.
app::CloudStatusTone toneNamed(const QString &tone)
{
    if (tone == QLatin1String("warning"))
        return app::CloudStatusTone::warning;
    if (tone == QLatin1String("danger"))
        return app::CloudStatusTone::danger;
    if (tone == QLatin1String("success"))
        return app::CloudStatusTone::success;
    return app::CloudStatusTone::neutral;
}

QString badgeName(EngineCardBadge badge)
{
    switch (badge) {
    case EngineCardBadge::status:
        return QStringLiteral("status");
    case EngineCardBadge::unavailable:
        return QStringLiteral("unavailable");
    case EngineCardBadge::none:
        break;
    }
    // Shared by the none case, which breaks out of the switch, and by values outside the
    // enumerators.
    return QStringLiteral("none");
}

} // namespace

// An engine text that does not parse gives an empty name, not the on-device fallback of
// defaultEngineName, which applies to enum values only.
QString EngineCardRules::defaultName(const QString &engine) const
{
    const auto type = domain::transcribe::engineTypeFromRawValue(engine.toStdString());
    return type ? qmlText(defaultEngineName(*type)) : QString();
}

QString EngineCardRules::defaultDescription(const QString &engine) const
{
    const auto type = domain::transcribe::engineTypeFromRawValue(engine.toStdString());
    return type ? qmlText(defaultEngineDescription(*type)) : QString();
}

QVariantMap EngineCardRules::look(bool isSelected, bool isUnavailable, bool isSwitchLocked,
                                  const QString &statusLabel) const
{
    // The state is filled by position. The three flags are all bool, so swapping two of them would
    // still compile and give wrong looks.
    const auto look = engineCardLook({isSelected, isUnavailable, isSwitchLocked, statusLabel.toStdString()});
    // The keys are looked up as text by the reader of the map, so renaming one here breaks that
    // reader without a compile error.
    return {{QStringLiteral("cardOpacity"), look.cardOpacity},
            {QStringLiteral("radioRing"), cardTintMap(look.radioRing)},
            {QStringLiteral("showsRadioDot"), look.showsRadioDot},
            {QStringLiteral("nameSemibold"), look.nameSemibold},
            {QStringLiteral("nameOpacity"), look.nameOpacity},
            {QStringLiteral("border"), cardTintMap(look.border)},
            {QStringLiteral("borderWidth"), look.borderWidth},
            {QStringLiteral("showsActiveBadge"), look.showsActiveBadge},
            {QStringLiteral("badge"), badgeName(look.badge)},
            {QStringLiteral("descriptionOpacity"), look.descriptionOpacity}};
}

QVariantMap EngineCardRules::statusBadgeTint(const QString &tone) const
{
    // The pages:: prefix is needed because this member hides the free function of the same name.
    return badgeMap(pages::statusBadgeTint(toneNamed(tone)));
}

QVariantMap EngineCardRules::unavailableBadgeTint() const { return badgeMap(pages::unavailableBadgeTint()); }

} // namespace quillo::mainui::dashboard::pages
