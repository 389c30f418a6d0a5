/*
 * Holds the wording and the visual rules of the engine cards. engineCardLook reduces a card's
 * state to two facts, active and dimmed, and derives opacities, tints, border and badge from them.
 * The badge colours come from separate functions, keyed by status tone or fixed for unavailable
 * engines.
 */
#include "quillo/mainui/dashboard/pages/EngineCardLook.h"

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;

std::string_view defaultEngineName(EngineType engine)
{
    switch (engine) {
    case EngineType::mlx:
        return "On-device";
    case EngineType::dashscope:
        return "Lirant";
    case EngineType::volcengine:
        return "Ondrix";
    }
    // Reached only by a value outside the enumerators, which is then named like the on-device
    // engine.
    return "On-device";
}

std::string_view defaultEngineDescription(EngineType engine)
{
    switch (engine) {
    case EngineType::mlx:
        // The on-device model runs on the CPU tensor backend here.
        return "Local inference on the CPU with OpenBLAS. Private, no API key needed.";
    case EngineType::dashscope:
        return "Fast, lightweight streaming for everyday dictation.";
    case EngineType::volcengine:
        return "Hotword-aware streaming with richer formatting control.";
    }
    return "";
}

// A selected engine that is unavailable does not look active, although it stays selected.
bool hasActiveLook(const EngineCardState &state) { return state.isSelected && !state.isUnavailable; }

// A switch lock dims the other cards and leaves the selected one bright; being unavailable dims a
// card in either case.
bool isDimmed(const EngineCardState &state)
{
    return state.isUnavailable || (state.isSwitchLocked && !state.isSelected);
}

// For a card that is selected but unavailable, active is false and dimmed is true: card opacity
// 0.5, ring white at 0.2, name at 0.38, border width 1.0 and no active badge.
EngineCardLook engineCardLook(const EngineCardState &state)
{
    const bool active = hasActiveLook(state);
    const bool dimmed = isDimmed(state);
    EngineCardLook look;
    look.cardOpacity = dimmed ? 0.5 : 1.0;
    look.radioRing = active ? CardTint::of(TintToken::accent) : CardTint::white(dimmed ? 0.2 : 0.4);
    look.showsRadioDot = active;
    look.nameSemibold = active;
    // Active and dimmed exclude each other, since an active card is selected and available, so the
    // order of the two tests does not matter.
    look.nameOpacity = dimmed ? 0.38 : (active ? 1.0 : 0.8);
    look.border = active ? CardTint::of(TintToken::accent) : CardTint::white(0.1);
    look.borderWidth = active ? 1.5 : 1.0;
    look.showsActiveBadge = active;
    // A status label wins over the plain unavailable badge, as it says more; with neither, the
    // badge keeps its initial value.
    if (!state.statusLabel.empty())
        look.badge = EngineCardBadge::status;
    else if (state.isUnavailable)
        look.badge = EngineCardBadge::unavailable;
    look.descriptionOpacity = dimmed ? 0.25 : 0.4;
    return look;
}

BadgeTint statusBadgeTint(app::CloudStatusTone tone)
{
    switch (tone) {
    case app::CloudStatusTone::neutral:
        return {CardTint::white(0.58), CardTint::white(0.08)};
    case app::CloudStatusTone::warning:
        return {CardTint::of(TintToken::amber), CardTint::of(TintToken::amber, 0.12)};
    case app::CloudStatusTone::danger:
        return {CardTint::of(TintToken::red), CardTint::of(TintToken::red, 0.14)};
    case app::CloudStatusTone::success:
        return {CardTint::of(TintToken::green), CardTint::of(TintToken::green, 0.14)};
    }
    // A value outside the enumerators looks like neutral; keep the two in step.
    return {CardTint::white(0.58), CardTint::white(0.08)};
}

BadgeTint unavailableBadgeTint() { return {CardTint::of(TintToken::amber), CardTint::of(TintToken::amber, 0.12)}; }

} // namespace quillo::mainui::dashboard::pages
