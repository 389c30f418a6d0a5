// The model card's constants, failure text, progress bar and looks, as tables.
#include "quillo/mainui/dashboard/pages/ModelCardLook.h"
#include "quillo/mainui/dashboard/pages/ModelProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillo/diagnostics/DiagnosticsReport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using quillo::models::ModelVariant;
using Kind = quillo::models::ModelDownloadState::Kind;
using Trailing = ModelCardTrailing;

// Checks the fixed facts of each variant together with the details line, so that the size in the
// text and the size used for progress stay in step.
TEST(ModelCardVariants, EachVariantHasItsConstantsAndDetails)
{
    struct Row {
        ModelVariant variant;
        const char *symbol, *title, *description, *details;
        // The number the progress bar multiplies by, always in megabytes, even where the details
        // line shows gigabytes.
        int totalMB;
    };
    // Sizes below 1000 MB are printed as they are. The largest one, 1860 MB, is divided by 1000
    // and rounded to one decimal, giving 1.9 GB.
    const Row rows[] = {
        {ModelVariant::turbo, "bolt.fill", "Turbo", "Smallest and fastest, great for quick tasks",
         "0.6B \u00B7 605 MB", 605},
        {ModelVariant::fast, "hare.fill", "Fast", "Best for daily use", "0.6B \u00B7 770 MB", 770},
        {ModelVariant::balanced, "scalemass", "Balanced", "Better accuracy", "0.6B \u00B7 902 MB", 902},
        {ModelVariant::quality, "star.fill", "Quality", "Best accuracy, more memory", "1.7B \u00B7 1.9 GB", 1860},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title);
        const auto info = modelVariantInfo(row.variant);
        EXPECT_EQ(info.symbol, row.symbol);
        EXPECT_EQ(info.title, row.title);
        EXPECT_EQ(info.description, row.description);
        EXPECT_EQ(info.totalMB, row.totalMB);
        EXPECT_EQ(modelDetailsText(row.variant), row.details);
    }
}

TEST(ModelCardVariants, OnlyTurboShowsTheRecommendedBadgeOnceItIsNotMerelyAvailable)
{
    // The badge depends on both variant and state: an available turbo card goes without it, and
    // each of the other three states shows it.
    EXPECT_FALSE(showsRecommendedBadge(ModelVariant::turbo, Kind::available));
    EXPECT_TRUE(showsRecommendedBadge(ModelVariant::turbo, Kind::downloading));
    EXPECT_TRUE(showsRecommendedBadge(ModelVariant::turbo, Kind::installed));
    EXPECT_TRUE(showsRecommendedBadge(ModelVariant::turbo, Kind::failed));
    // Runs through all twelve pairs of the other three variants and the four states.
    for (const auto variant : {ModelVariant::fast, ModelVariant::balanced, ModelVariant::quality})
        for (const auto kind : {Kind::available, Kind::downloading, Kind::installed, Kind::failed})
            EXPECT_FALSE(showsRecommendedBadge(variant, kind));
}

TEST(ModelCardFailedMessage, ExplainsTheFailureByItsWording)
{
    // Computed once, both as the expected text of a row below and for the check on the path at the
    // end.
    const std::string sanitizedLoad = diagnostics::DiagnosticsReport::sanitizeForDisplay(
        "Model load failed: weights at /home/ana/.local/share/Quillo/models/x");
    struct Row {
        const char *name;
        std::string message;
        std::string expected;
    };
    // Where the sanitiser applies, the expected text comes from the sanitiser itself, so these
    // rows test which messages are sent to it, not its wording. The order of the checks matters:
    // "Download failed: warmup crashed" matches two rules and must go to the sanitiser. The prefix
    // is left out only if the trimmed message starts with those words, in any case; further inside
    // the text they do not count.
    const Row rows[] = {
        {"empty", "", "Download failed. Please retry."},
        {"white space and line breaks only", " \t\n\u2028 ", "Download failed. Please retry."},
        {"already says so, case kept", "  DOWNLOAD FAILED: HTTP 404\n", "DOWNLOAD FAILED: HTTP 404"},
        {"other text gets the prefix, trimmed", "\n The network connection was lost. ",
         "Download failed. The network connection was lost."},
        {"mlx in any case goes through the sanitiser", "MLX error: non-empty mlx_stream",
         diagnostics::DiagnosticsReport::sanitizeForDisplay("MLX error: non-empty mlx_stream")},
        {"a model load failure loses its private path",
         " Model load failed: weights at /home/ana/.local/share/Quillo/models/x ", sanitizedLoad},
        {"warmup", "Warmup timed out", diagnostics::DiagnosticsReport::sanitizeForDisplay("Warmup timed out")},
        {"metallib", "metallib not found",
         diagnostics::DiagnosticsReport::sanitizeForDisplay("metallib not found")},
        {"the sanitiser's cases win over the download prefix", "Download failed: warmup crashed",
         diagnostics::DiagnosticsReport::sanitizeForDisplay("Download failed: warmup crashed")},
        {"download failed in the middle still gets the prefix", "HTTP 500: download failed",
         "Download failed. HTTP 500: download failed"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(failedMessageText(row.message), row.expected) << row.name;
    // The row comparison would also pass if the sanitiser returned its input unchanged, so this
    // makes sure that the home path is really gone.
    EXPECT_EQ(sanitizedLoad.find("/home"), std::string::npos);
}

TEST(ModelCardProgress, FillPercentageAndMegabytes)
{
    // These reach the function as progress values that cannot be turned into an integer and must
    // end as an empty bar.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char *name;
        double progress;
        int totalMB;
        double fill;
        int downloadedMB;
        std::string text;
    };
    // Percentage and megabytes are cut toward zero: 0.999 of 902 MB is 901.098, so 901 MB and 99
    // %. Each output has its own limits. The fill stays between 0 and 1 and the percentage stops
    // at 100 but may go negative, while the megabytes follow the raw progress: 1.2 * 770 = 924 and
    // -0.25 * 770 = -192.5, cut to -192. If the megabytes do not fit an int, as with 1e10 * 770,
    // the whole bar falls back to zero, fill included.
    const Row rows[] = {
        {"half of Fast", 0.5, 770, 0.5, 385, "50% \u2014 385 MB / 770 MB"},
        {"nothing yet", 0, 605, 0, 0, "0% \u2014 0 MB / 605 MB"},
        {"done", 1, 1860, 1, 1860, "100% \u2014 1860 MB / 1860 MB"},
        {"truncated toward zero", 0.999, 902, 0.999, 901, "99% \u2014 901 MB / 902 MB"},
        {"beyond the end: full bar, 100%, unlimited megabytes", 1.2, 770, 1, 924, "100% \u2014 924 MB / 770 MB"},
        {"negative: empty bar, negative percentage", -0.25, 770, 0, -192, "-25% \u2014 -192 MB / 770 MB"},
        {"barely negative truncates to zero", -0.001, 770, 0, 0, "0% \u2014 0 MB / 770 MB"},
        {"not a number", nan, 770, 0, 0, "0% \u2014 0 MB / 770 MB"},
        {"infinite", inf, 1860, 0, 0, "0% \u2014 0 MB / 1860 MB"},
        {"minus infinity", -inf, 605, 0, 0, "0% \u2014 0 MB / 605 MB"},
        {"megabytes beyond an int", 1e10, 770, 0, 0, "0% \u2014 0 MB / 770 MB"},
        {"negative megabytes beyond an int", -1e10, 770, 0, 0, "0% \u2014 0 MB / 770 MB"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto content = progressBarContent(row.progress, row.totalMB);
        // Compared with a tolerance of a few rounding steps, as the fill is a floating-point
        // number; the megabytes and the text must match exactly.
        EXPECT_DOUBLE_EQ(content.fillFraction, row.fill);
        EXPECT_EQ(content.downloadedMB, row.downloadedMB);
        EXPECT_EQ(content.text, row.text);
    }
}

// Hover counts only for an installed card that is neither active nor switching; in the other rows
// the flag changes nothing. Switching dims the icon and title, for example from 0.5 and 0.8 to
// 0.25 and 0.4 on an available card, but leaves a downloading card at full strength. An active
// card that is not installed takes the active fill and border colour, yet keeps the border width
// of 0, the weaker description and the download button of an available card.
TEST(ModelCardLook, StandardCardByState)
{
    const CardTint clear = CardTint::clear();
    // The border of a downloading card, the same whether or not a switch is running.
    const CardTint cyan = CardTint::of(TintToken::cyan, 0.4);
    struct Row {
        const char *name;
        ModelCardState state;
        double fill;
        CardTint border;
        // Kept apart from the border colour because the two do not always go together: the active
        // card that is not on disk has a white tint with a width of 0.
        double borderWidth, icon, title;
        bool semibold;
        double description;
        Trailing trailing;
        // Set in every state, even when the trailing part is something else: 0.4 normally and 0.2
        // while switching.
        double checkmark;
        // True only for an installed card that is neither active nor switching. It is also the
        // expected answer of isSelectable().
        bool hand;
    };
    // state: kind, active, switching, hovered
    const Row rows[] = {
        {"available", {Kind::available, false, false, false}, 0.03, clear, 0, 0.5, 0.8, false, 0.4,
         Trailing::download, 0.4, false},
        {"available, hover flag ignored", {Kind::available, false, false, true}, 0.03, clear, 0, 0.5, 0.8, false,
         0.4, Trailing::download, 0.4, false},
        {"available while switching", {Kind::available, false, true, false}, 0.03, clear, 0, 0.25, 0.4, false, 0.4,
         Trailing::download, 0.2, false},
        {"downloading", {Kind::downloading, false, false, false}, 0.06, cyan, 1, 1, 1, true, 0.4, Trailing::cancel,
         0.4, false},
        {"downloading while switching keeps full icon and title", {Kind::downloading, false, true, false}, 0.06, cyan,
         1, 1, 1, true, 0.4, Trailing::cancel, 0.2, false},
        {"installed", {Kind::installed, false, false, false}, 0.06, CardTint::white(0.08), 1, 0.6, 0.7, true, 0.4,
         Trailing::checkmark, 0.4, true},
        {"installed and hovered", {Kind::installed, false, false, true}, 0.08, CardTint::white(0.12), 1, 0.8, 0.9,
         true, 0.4, Trailing::checkmark, 0.4, true},
        {"installed while switching, hover kept", {Kind::installed, false, true, true}, 0.06, CardTint::white(0.08),
         1, 0.4, 0.45, true, 0.4, Trailing::checkmark, 0.2, false},
        {"installed and active", {Kind::installed, true, false, false}, 0.1, CardTint::white(0.18), 1, 1, 1, true,
         0.5, Trailing::activePill, 0.4, false},
        {"active with a stale hover flag", {Kind::installed, true, false, true}, 0.1, CardTint::white(0.18), 1, 1, 1,
         true, 0.5, Trailing::activePill, 0.4, false},
        {"active while switching", {Kind::installed, true, true, false}, 0.1, CardTint::white(0.18), 1, 0.5, 0.6,
         true, 0.5, Trailing::spinner, 0.2, false},
        {"active but not on disk", {Kind::available, true, false, false}, 0.1, CardTint::white(0.18), 0, 1, 1, true,
         0.4, Trailing::download, 0.4, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto look = modelCardLook(row.state);
        EXPECT_DOUBLE_EQ(look.fillOpacity, row.fill);
        // The tint is compared field by field, so a failure tells whether the colour or its
        // strength is off.
        EXPECT_EQ(look.border.token, row.border.token);
        EXPECT_DOUBLE_EQ(look.border.opacity, row.border.opacity);
        EXPECT_DOUBLE_EQ(look.borderWidth, row.borderWidth);
        EXPECT_DOUBLE_EQ(look.iconOpacity, row.icon);
        EXPECT_DOUBLE_EQ(look.titleOpacity, row.title);
        EXPECT_EQ(look.titleSemibold, row.semibold);
        EXPECT_DOUBLE_EQ(look.descriptionOpacity, row.description);
        EXPECT_EQ(look.trailing, row.trailing);
        EXPECT_DOUBLE_EQ(look.checkmarkOpacity, row.checkmark);
        EXPECT_EQ(look.showsPointingHand, row.hand);
        // Ties the pointer to the behaviour: the hand must appear exactly on the cards that can be
        // selected. A new state that changes one of the two has to change the other as well.
        EXPECT_EQ(isSelectable(row.state), row.hand);
    }
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
