/*
 * Lets QML use the plain C++ card functions. Strings are parsed into enums, the matching function
 * in pages computes the result, and the result goes back as text, a flag or a QVariantMap. Names
 * that are not recognised fall back to a default instead of failing. The map keys and trailing
 * names are plain strings, so renaming one here also means changing whoever reads it.
 */
#include "quillo/mainui/dashboard/pages/ModelCardRules.h"

#include "quillo/mainui/dashboard/pages/CardTintMap.h"
#include "quillo/mainui/dashboard/pages/ModelCardLook.h"
#include "quillo/mainui/dashboard/pages/ModelProgress.h"

namespace quillo::mainui::dashboard::pages {

using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;
using Kind = ModelDownloadState::Kind;

namespace {

// An unknown name gives turbo, so callers need no error path.
ModelVariant variantNamed(const QString &name)
{
    return quillo::models::modelVariantFromRawValue(name.toStdString()).value_or(ModelVariant::turbo);
}

// The comparison is exact and case-sensitive. "available" has no test of its own: it shares the
// final return with unrecognised strings.
Kind kindNamed(const QString &state)
{
    if (state == QLatin1String("downloading"))
        return Kind::downloading;
    if (state == QLatin1String("failed"))
        return Kind::failed;
    if (state == QLatin1String("installed"))
        return Kind::installed;
    return Kind::available;
}

QString trailingName(ModelCardTrailing trailing)
{
    switch (trailing) {
    case ModelCardTrailing::cancel:
        return QStringLiteral("cancel");
    case ModelCardTrailing::spinner:
        return QStringLiteral("spinner");
    case ModelCardTrailing::activePill:
        return QStringLiteral("activePill");
    case ModelCardTrailing::checkmark:
        return QStringLiteral("checkmark");
    case ModelCardTrailing::download:
        // Leaves the switch to share the return below with values outside the enum. With no
        // default label, compilers can warn when an enumerator is added.
        break;
    }
    return QStringLiteral("download");
}

} // namespace

QVariantMap ModelCardRules::variantInfo(const QString &name) const
{
    // Resolved once, so the details text and the other fields describe the same variant even after
    // a fallback.
    const ModelVariant variant = variantNamed(name);
    const auto info = modelVariantInfo(variant);
    return {{QStringLiteral("symbol"), qmlText(info.symbol)},
            {QStringLiteral("title"), qmlText(info.title)},
            {QStringLiteral("description"), qmlText(info.description)},
            {QStringLiteral("detailsText"), qmlText(modelDetailsText(variant))},
            {QStringLiteral("totalMB"), info.totalMB}};
}

QString ModelCardRules::failedMessageText(const QString &message) const
{
    // The pages qualifier is required: inside this class the bare name finds the member itself,
    // which takes a QString.
    return QString::fromStdString(pages::failedMessageText(message.toStdString()));
}

bool ModelCardRules::isSelectable(const QString &state, bool isActive, bool isSwitching) const
{
    // Hover plays no part in selectability, so it is fixed to false.
    return pages::isSelectable({kindNamed(state), isActive, isSwitching, false});
}

QVariantMap ModelCardRules::look(const QString &state, bool isActive, bool isSwitching, bool isHovered) const
{
    // The braces fill the state by position, so the order kind, active, switching, hovered must
    // match the struct.
    const auto look = modelCardLook({kindNamed(state), isActive, isSwitching, isHovered});
    return {{QStringLiteral("fillOpacity"), look.fillOpacity},
            {QStringLiteral("border"), cardTintMap(look.border)},
            {QStringLiteral("borderWidth"), look.borderWidth},
            {QStringLiteral("iconOpacity"), look.iconOpacity},
            {QStringLiteral("titleOpacity"), look.titleOpacity},
            {QStringLiteral("titleSemibold"), look.titleSemibold},
            {QStringLiteral("descriptionOpacity"), look.descriptionOpacity},
            {QStringLiteral("trailing"), trailingName(look.trailing)},
            {QStringLiteral("checkmarkOpacity"), look.checkmarkOpacity},
            {QStringLiteral("showsPointingHand"), look.showsPointingHand}};
}

bool ModelCardRules::showsRecommendedBadge(const QString &variant, const QString &state) const
{
    return pages::showsRecommendedBadge(variantNamed(variant), kindNamed(state));
}

QVariantMap ModelCardRules::progress(double progress, int totalMB) const
{
    const auto content = progressBarContent(progress, totalMB);
    return {{QStringLiteral("fillFraction"), content.fillFraction},
            {QStringLiteral("downloadedMB"), content.downloadedMB},
            {QStringLiteral("percent"), content.percent},
            {QStringLiteral("text"), QString::fromStdString(content.text)}};
}

} // namespace quillo::mainui::dashboard::pages
