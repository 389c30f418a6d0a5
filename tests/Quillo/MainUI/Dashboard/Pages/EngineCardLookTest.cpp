// The engine card's default texts, looks by situation and badge tints, as tables.
#include "quillo/mainui/dashboard/pages/EngineCardLook.h"

#include <gtest/gtest.h>

namespace quillo::mainui::dashboard::pages {
namespace {

using domain::transcribe::EngineType;
using Tone = app::CloudStatusTone;

// Calls the card's lookup functions with fixed inputs and compares the results with values written
// out here, without loading any page. Names and descriptions are checked engine by engine, while
// looks and badge tints run through tables with one row per case. The checks in the loops are
// non-fatal, so one run reports every row that differs.
TEST(EngineCardTexts, DefaultNamesAndDescriptions)
{
    EXPECT_EQ(defaultEngineName(EngineType::mlx), "On-device");
    EXPECT_EQ(defaultEngineName(EngineType::dashscope), "Lirant");
    EXPECT_EQ(defaultEngineName(EngineType::volcengine), "Ondrix");
    EXPECT_EQ(defaultEngineDescription(EngineType::mlx),
              "Local inference on the CPU with OpenBLAS. Private, no API key needed.");
    EXPECT_EQ(defaultEngineDescription(EngineType::dashscope), "Fast, lightweight streaming for everyday dictation.");
    EXPECT_EQ(defaultEngineDescription(EngineType::volcengine),
              "Hotword-aware streaming with richer formatting control.");
}

// The rows pin down which condition wins. Being unavailable beats being selected, a locked switch
// dims only cards that are not selected, and a status label takes the place of the "unavailable"
// badge.
TEST(EngineCardLook, BySituation)
{
    const CardTint accent = CardTint::of(TintToken::accent);
    // One situation and the look expected for it. The rows fill the fields by position, so a field
    // added or moved here means changing every row.
    struct Row {
        const char *name;
        EngineCardState state;
        double opacity;
        CardTint ring;
        bool dot, semibold;
        double nameOpacity;
        CardTint border;
        double borderWidth;
        bool activeBadge;
        EngineCardBadge badge;
        // The opacity of the description text, not the text itself.
        double description;
    };
    // state: selected, unavailable, switch locked, status label
    const Row rows[] = {
        {"selected, usable", {true, false, false, ""}, 1, accent, true, true, 1, accent, 1.5, true,
         EngineCardBadge::none, 0.4},
        {"not selected, usable", {false, false, false, ""}, 1, CardTint::white(0.4), false, false, 0.8,
         CardTint::white(0.1), 1, false, EngineCardBadge::none, 0.4},
        {"not selected while a switch is locked", {false, false, true, ""}, 0.5, CardTint::white(0.2), false, false,
         0.38, CardTint::white(0.1), 1, false, EngineCardBadge::none, 0.25},
        {"selected while a switch is locked", {true, false, true, ""}, 1, accent, true, true, 1, accent, 1.5, true,
         EngineCardBadge::none, 0.4},
        {"unavailable", {false, true, false, ""}, 0.5, CardTint::white(0.2), false, false, 0.38,
         CardTint::white(0.1), 1, false, EngineCardBadge::unavailable, 0.25},
        {"selected but unavailable", {true, true, false, ""}, 0.5, CardTint::white(0.2), false, false, 0.38,
         CardTint::white(0.1), 1, false, EngineCardBadge::unavailable, 0.25},
        {"unavailable with a status shows only the status", {false, true, false, "Preparing"}, 0.5,
         CardTint::white(0.2), false, false, 0.38, CardTint::white(0.1), 1, false, EngineCardBadge::status, 0.25},
        {"selected with a status", {true, false, false, "Ready"}, 1, accent, true, true, 1, accent, 1.5, true,
         EngineCardBadge::status, 0.4},
    };
    for (const auto &row : rows) {
        // Puts the row's name into each failure message, since the checks below are the same for
        // all rows.
        SCOPED_TRACE(row.name);
        const auto look = engineCardLook(row.state);
        EXPECT_DOUBLE_EQ(look.cardOpacity, row.opacity);
        EXPECT_EQ(look.radioRing, row.ring);
        EXPECT_EQ(look.showsRadioDot, row.dot);
        EXPECT_EQ(look.nameSemibold, row.semibold);
        EXPECT_DOUBLE_EQ(look.nameOpacity, row.nameOpacity);
        EXPECT_EQ(look.border, row.border);
        EXPECT_DOUBLE_EQ(look.borderWidth, row.borderWidth);
        EXPECT_EQ(look.showsActiveBadge, row.activeBadge);
        EXPECT_EQ(look.badge, row.badge);
        EXPECT_DOUBLE_EQ(look.descriptionOpacity, row.description);
    }
}

TEST(EngineCardBadges, TintsByTone)
{
    struct Row {
        Tone tone;
        // The text tint comes first and the plate behind it second: neutral is white at 0.58 on
        // white at 0.08.
        BadgeTint tint;
    };
    const Row rows[] = {
        {Tone::neutral, {CardTint::white(0.58), CardTint::white(0.08)}},
        {Tone::warning, {CardTint::of(TintToken::amber), CardTint::of(TintToken::amber, 0.12)}},
        {Tone::danger, {CardTint::of(TintToken::red), CardTint::of(TintToken::red, 0.14)}},
        {Tone::success, {CardTint::of(TintToken::green), CardTint::of(TintToken::green, 0.14)}},
    };
    // A scoped enum does not print by itself, so the tone is cast to a number to tell which row
    // failed.
    for (const auto &row : rows)
        EXPECT_EQ(statusBadgeTint(row.tone), row.tint) << static_cast<int>(row.tone);
    // The same pair as for a warning, so an unavailable engine and a warning status look alike.
    EXPECT_EQ(unavailableBadgeTint(), (BadgeTint{CardTint::of(TintToken::amber), CardTint::of(TintToken::amber, 0.12)}));
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
