/*
 * Converts card tints and UTF-8 text into Qt values that QML can read.
 */
#include "quillo/mainui/dashboard/pages/CardTintMap.h"

namespace quillo::mainui::dashboard::pages {

// The size is passed along because a string_view need not end in a null character.
QString qmlText(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QVariantMap cardTintMap(const CardTint &tint)
{
    return {{QStringLiteral("token"), qmlText(tokenName(tint.token))}, {QStringLiteral("opacity"), tint.opacity}};
}

} // namespace quillo::mainui::dashboard::pages
