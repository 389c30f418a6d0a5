#pragma once
// How an engine card on the Transcribe page looks for its fields: the
// engine's default name and description, the radio mark, the name, the
// border, the badges and the whole card's opacity. Pure; any thread.
#include <string>
#include <string_view>

#include "quillo/app/CloudStatusTone.h"
#include "quillo/domain/transcribe/EngineType.h"
#include "quillo/mainui/dashboard/pages/CardTint.h"

namespace quillo::mainui::dashboard::pages {

// "On-device", "Lirant", "Ondrix".
std::string_view defaultEngineName(domain::transcribe::EngineType engine);
std::string_view defaultEngineDescription(domain::transcribe::EngineType engine);

struct EngineCardState {
    bool isSelected = false;
    bool isUnavailable = false;
    bool isSwitchLocked = false;
    // The status badge's text; empty for none.
    std::string statusLabel;
};

// Selected and usable: accent ring and dot, semibold name, "Active" badge.
bool hasActiveLook(const EngineCardState &state);
// Unavailable, or another engine's switch holds the selection.
bool isDimmed(const EngineCardState &state);

enum class EngineCardBadge { none, status, unavailable };

struct EngineCardLook {
    double cardOpacity = 1.0;
    CardTint radioRing;
    bool showsRadioDot = false;
    bool nameSemibold = false;
    double nameOpacity = 0.8;
    CardTint border;
    double borderWidth = 1.0;
    bool showsActiveBadge = false;
    EngineCardBadge badge = EngineCardBadge::none;
    double descriptionOpacity = 0.4;

    friend bool operator==(const EngineCardLook &, const EngineCardLook &) = default;
};

EngineCardLook engineCardLook(const EngineCardState &state);

// The status badge's text and plate for a tone.
struct BadgeTint {
    CardTint text;
    CardTint background;

    friend bool operator==(const BadgeTint &, const BadgeTint &) = default;
};

BadgeTint statusBadgeTint(app::CloudStatusTone tone);
// The "Unavailable" badge: amber dot and text on a faint amber plate.
BadgeTint unavailableBadgeTint();
inline constexpr std::string_view kUnavailableBadgeText = "Unavailable";

} // namespace quillo::mainui::dashboard::pages
