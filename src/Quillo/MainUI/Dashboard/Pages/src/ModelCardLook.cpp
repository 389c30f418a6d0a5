/*
 * Turns a model variant and a card state into display values: names, sizes, opacities, tints and
 * the trailing control. No state is kept between calls. modelCardLook takes its hover highlight
 * and pointing hand from isSelectable, so the look of a card cannot disagree with the selection
 * rule.
 */
#include "quillo/mainui/dashboard/pages/ModelCardLook.h"

#include <cstdio>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/diagnostics/DiagnosticsReport.h"

namespace quillo::mainui::dashboard::pages {

using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;
using Kind = ModelDownloadState::Kind;

namespace {

std::string megabytes(int value) { return std::to_string(value) + " MB"; }

// Rounds to one decimal, so 1.86 reads "1.9 GB".
std::string gigabytes(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", value);
    return text;
}

} // namespace

ModelVariantInfo modelVariantInfo(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::turbo:
        return {"bolt.fill", "Turbo", "Smallest and fastest, great for quick tasks", "0.6B", megabytes(605), 605};
    case ModelVariant::fast:
        return {"hare.fill", "Fast", "Best for daily use", "0.6B", megabytes(770), 770};
    case ModelVariant::balanced:
        return {"scalemass", "Balanced", "Better accuracy", "0.6B", megabytes(902), 902};
    case ModelVariant::quality:
        return {"star.fill", "Quality", "Best accuracy, more memory", "1.7B", gigabytes(1.86), 1860};
    }
    // Reached only for a value that matches none of the cases. The recursion stops after one step
    // because turbo has its own case.
    return modelVariantInfo(ModelVariant::turbo);
}

std::string modelDetailsText(ModelVariant variant)
{
    const auto info = modelVariantInfo(variant);
    return std::string(info.parameterText) + " \u00B7 " + info.sizeText;
}

// Tests run from blank, to model loading problems, to text that already carries the prefix, and
// only then is the prefix added.
std::string failedMessageText(const std::string &message)
{
    const std::string text = unicode::trimmed(message);
    if (text.empty())
        return "Download failed. Please retry.";
    // Only the search uses the lowered copy; the returned text keeps its original case.
    const std::string lower = ascii::lowered(text);
    for (const char *modelLoading : {"warmup", "model load", "mlx", "metallib"})
        if (lower.find(modelLoading) != std::string::npos)
            return diagnostics::DiagnosticsReport::sanitizeForDisplay(text);
    // Avoids a doubled prefix: "Download failed: timeout" stays as it is, while "timeout" becomes
    // "Download failed. timeout".
    if (lower.starts_with("download failed"))
        return text;
    return "Download failed. " + text;
}

bool isSelectable(const ModelCardState &state)
{
    return state.kind == Kind::installed && !state.isActive && !state.isSwitching;
}

bool showsRecommendedBadge(ModelVariant variant, Kind kind)
{
    return variant == ModelVariant::turbo && kind != Kind::available;
}

ModelCardLook modelCardLook(const ModelCardState &state)
{
    const bool selectableHovered = isSelectable(state) && state.isHovered;
    // Dimming factor during a switch. An available card's icon then gets 0.5 * 0.5 = 0.25, while a
    // downloading card ignores the factor.
    const double b = state.isSwitching ? 0.5 : 1.0;
    ModelCardLook look;

    // The hover test must come before the installed test, because a selectable card is installed
    // and would otherwise stop at 0.06.
    if (state.isActive)
        look.fillOpacity = 0.1;
    else if (selectableHovered)
        look.fillOpacity = 0.08;
    else if (state.kind == Kind::downloading || state.kind == Kind::installed)
        look.fillOpacity = 0.06;
    else
        look.fillOpacity = 0.03;

    // Failed cards and installed cards at rest share the last branch.
    if (state.isActive)
        look.border = CardTint::white(0.18);
    else if (selectableHovered)
        look.border = CardTint::white(0.12);
    else if (state.kind == Kind::downloading)
        look.border = CardTint::of(TintToken::cyan, 0.4);
    else if (state.kind == Kind::available)
        look.border = CardTint::clear();
    else
        look.border = CardTint::white(0.08);
    look.borderWidth = state.kind == Kind::available ? 0 : 1;

    if (state.isActive)
        look.iconOpacity = b;
    else if (state.kind == Kind::downloading)
        look.iconOpacity = 1.0;
    else if (state.kind == Kind::available)
        look.iconOpacity = b * 0.5;
    else
        look.iconOpacity = b * (state.isHovered ? 0.8 : 0.6);

    // An active title drops only to 0.6 during a switch, not to the 0.5 that b would give.
    if (state.isActive)
        look.titleOpacity = state.isSwitching ? 0.6 : 1.0;
    else if (state.kind == Kind::downloading)
        look.titleOpacity = 1.0;
    else if (state.kind == Kind::available)
        look.titleOpacity = b * 0.8;
    else
        look.titleOpacity = b * (state.isHovered ? 0.9 : 0.7);

    look.titleSemibold = state.isActive || state.kind != Kind::available;
    look.descriptionOpacity = state.kind == Kind::installed && state.isActive ? 0.5 : 0.4;

    switch (state.kind) {
    case Kind::downloading:
        look.trailing = ModelCardTrailing::cancel;
        break;
    case Kind::installed:
        // The spinner appears only on the active card. Other installed cards keep their checkmark,
        // dimmed to 0.2 below while a switch runs.
        if (state.isActive)
            look.trailing = state.isSwitching ? ModelCardTrailing::spinner : ModelCardTrailing::activePill;
        else
            look.trailing = ModelCardTrailing::checkmark;
        break;
    case Kind::available:
    case Kind::failed: // the failed card offers its own retry button
        look.trailing = ModelCardTrailing::download;
        break;
    }
    look.checkmarkOpacity = state.isSwitching ? 0.2 : 0.4;
    look.showsPointingHand = isSelectable(state);
    return look;
}

} // namespace quillo::mainui::dashboard::pages
