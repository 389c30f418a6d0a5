#pragma once
// A card colour as the views read it: {"token": "accent", "opacity": 0.12}.
#include <QString>
#include <QVariantMap>

#include <string_view>

#include "quillo/mainui/dashboard/pages/CardTint.h"

namespace quillo::mainui::dashboard::pages {

QVariantMap cardTintMap(const CardTint &tint);
QString qmlText(std::string_view utf8);

} // namespace quillo::mainui::dashboard::pages
