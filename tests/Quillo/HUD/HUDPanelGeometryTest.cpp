/*
 * Checks the HUD's size and placement arithmetic and its hex colour parsing, mostly with tables of
 * inputs and exact expected results. A phase gives a panel size and an island size, the content
 * rectangle is laid out inside a given panel, and placePanel puts a panel into a screen's visible
 * area. The cases work on plain values and share no changing state, so their order doesn't matter.
 * Prompt heights and the wide toolbar appear in more than one table, so a changed constant fails
 * in several places.
 */
#include "quillo/hud/HUDPanelGeometry.h"
#include "quillo/hud/HexColor.h"

#include <gtest/gtest.h>

namespace quillo::hud {
namespace {

using Phase = DynamicIslandPhase;

// The name becomes part of the test's name, so it must be unique within its table and hold just
// letters, digits and underscores.
struct SizeCase {
    const char *name;
    Phase phase;
    bool hasLastResult;
    QSizeF size;
};

class PanelSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PanelSizes, SizeForPhase)
{
    const auto &c = GetParam();
    EXPECT_EQ(panelSize(c.phase, c.hasLastResult), c.size);
    // The content rectangle has the same size, centred on the bottom edge of a larger panel.
    const QRectF rect = phaseRect(c.phase, c.hasLastResult, QSizeF(400, 300));
    // Hidden is left out because its content rectangle is empty although its panel size is 55 x
    // 10. Listening is 120 x 44, so its rectangle starts at x = (400 - 120) / 2 = 140 and y = 300
    // - 44 = 256.
    if (c.phase.kind() != Phase::Kind::Hidden) {
        EXPECT_EQ(rect, QRectF((400 - c.size.width()) / 2, 300 - c.size.height(), c.size.width(), c.size.height()));
    }
}

// A transcript of 500 characters still gets 340 x 44, so long text doesn't widen the panel. A last
// result makes the toolbar 38 wider, 206 to 244.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, PanelSizes,
    ::testing::Values(SizeCase{"hidden", Phase::hidden(), false, {55, 10}},
                      SizeCase{"mini", Phase::mini(), false, {80, 20}},
                      SizeCase{"boot", Phase::boot("Starting"), false, {160, 44}},
                      SizeCase{"hello", Phase::hello("Hi"), false, {120, 44}},
                      SizeCase{"listening", Phase::listening(), false, {120, 44}},
                      SizeCase{"composing", Phase::composing(), false, {120, 44}},
                      SizeCase{"transcribing_long_text_same_size",
                               Phase::transcribing(QString(500, u'x'), std::nullopt), false, {340, 44}},
                      SizeCase{"processing", Phase::processing(), false, {44, 44}},
                      SizeCase{"composeProcessing", Phase::composeProcessing(), false, {44, 44}},
                      SizeCase{"result", Phase::result("done"), false, {340, 180}},
                      SizeCase{"prompt_one_line", Phase::prompt("Try again", "Retry"), false, {340, 120}},
                      SizeCase{"prompt_nine_lines", Phase::prompt("1\n2\n3\n4\n5\n6\n7\n8\n9", "OK"), false, {340, 230}},
                      SizeCase{"error", Phase::error("Failed", std::nullopt), false, {340, 120}},
                      SizeCase{"errorReport", Phase::errorReport("t", "d", true), false, {340, 100}},
                      SizeCase{"toolbar", Phase::toolbar(), false, {206, 44}},
                      SizeCase{"toolbar_with_last_result", Phase::toolbar(), true, {244, 44}}),
    [](const auto &row) { return std::string(row.param.name); });

struct IslandCase {
    const char *name;
    Phase phase;
    IslandSizeInputs inputs;
    QSizeF size;
};

class IslandSizes : public ::testing::TestWithParam<IslandCase> {};

TEST_P(IslandSizes, SizeForPhaseAndInputs)
{
    const auto &c = GetParam();
    const QSizeF size = islandSize(c.phase, c.inputs);
    EXPECT_EQ(size, c.size);
    // The panel always has room for the island.
    const QSizeF panel = panelSize(c.phase, c.inputs.hasLastResult);
    // Room is checked, not equality: the resting pill is 55 x 10 in an 80 x 20 panel, so it can
    // grow on hover without a new panel frame.
    EXPECT_LE(size.width(), panel.width());
    EXPECT_LE(size.height(), panel.height());
}

// The measured pill width is held between 120 and 340: 44 becomes 120, 212.5 stays and 500 becomes
// 340. Inputs not named in a row keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Inputs, IslandSizes,
    ::testing::Values(
        IslandCase{"resting_pill_is_the_thin_bar", Phase::mini(), {}, {55, 10}},
        IslandCase{"hovered_pill_fills_the_panel", Phase::mini(), {.isMiniHovered = true}, {80, 20}},
        IslandCase{"hidden_ignores_the_hover", Phase::hidden(), {.isMiniHovered = true}, {55, 10}},
        IslandCase{"transcript_is_as_wide_as_its_pill", Phase::transcribing("Hello", std::nullopt),
                   {.transcriptPillWidth = 212.5}, {212.5, 44}},
        IslandCase{"transcript_pill_never_wider_than_340", Phase::transcribing("Hello", std::nullopt),
                   {.transcriptPillWidth = 500}, {340, 44}},
        IslandCase{"transcript_pill_never_narrower_than_120", Phase::transcribing("", std::nullopt),
                   {.transcriptPillWidth = 44}, {120, 44}},
        IslandCase{"pill_width_does_not_touch_other_phases", Phase::listening(), {.transcriptPillWidth = 300},
                   {120, 44}},
        IslandCase{"toolbar_with_last_result", Phase::toolbar(), {.hasLastResult = true}, {244, 44}},
        IslandCase{"prompt_follows_its_lines", Phase::prompt("a\nb\nc\nd", "OK"), {}, {340, 151}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(PanelGeometry, HiddenHasAnEmptyContentRectangle)
{
    // isNull needs both width and height to be zero, which is stricter than isEmpty.
    EXPECT_TRUE(phaseRect(Phase::hidden(), false, QSizeF(340, 180)).isNull());
}

struct PromptCase {
    const char *name;
    QString message;
    double height;
};

class PromptHeights : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptHeights, CardHeightFromLines)
{
    EXPECT_DOUBLE_EQ(promptCardHeight(GetParam().message), GetParam().height);
}

// The expected heights fit 79 + 18 per line, held between 120 and 230. Two lines give 115, raised
// to 120; three give 133; eight give 223; nine would give 241 and are cut to 230. Lines are
// counted by line feeds, so a trailing one adds a line and a carriage return alone doesn't.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptHeights,
    ::testing::Values(PromptCase{"empty", "", 120}, PromptCase{"one_line", "a", 120},
                      PromptCase{"two_lines", "a\nb", 120}, PromptCase{"three_lines", "a\nb\nc", 133},
                      PromptCase{"trailing_line_feed_adds_a_line", "a\nb\n", 133},
                      PromptCase{"eight_lines", "1\n2\n3\n4\n5\n6\n7\n8", 223},
                      PromptCase{"nine_lines", "1\n2\n3\n4\n5\n6\n7\n8\n9", 230},
                      PromptCase{"twelve_lines_capped", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", 230},
                      PromptCase{"crlf_is_one_break", "a\r\nb\r\nc\r\nd", 151},
                      PromptCase{"lone_carriage_return_is_no_break", "a\rb\rc", 120},
                      PromptCase{"permissions_prompt",
                                 "Permissions required to use Quillo:\n\u2022 Microphone (for recording)\n"
                                 "\u2022 Accessibility (for inserting text)\n\u2022 Input Monitoring (for global hotkey)",
                                 151}),
    [](const auto &row) { return std::string(row.param.name); });

// A 1440 x 900 screen whose bottom 25 points are taken by a dock.
const QRectF kVisible(0, 0, 1440, 875);

TEST(PanelGeometry, MiniRestsCentred24AboveTheBottomOfTheVisibleArea)
{
    // x = (1440 - 80) / 2 = 680 and y = 875 - 24 - 20 = 831, measured from the dock's upper edge
    // and not from the screen's bottom at 900.
    EXPECT_EQ(placePanel(kVisible, {80, 20}, VerticalPlacement::bottom(24)), QRectF(680, 831, 80, 20));
}

TEST(PanelGeometry, PlacementOnASecondScreenAndFromTheTop)
{
    // The area's own origin must be added: x = 1440 + (1920 - 340) / 2 = 2230. From the bottom, y
    // = 30 + 1050 - 24 - 180 = 876; from the top, y = 30 + 10 = 40.
    const QRectF right(1440, 30, 1920, 1050);
    EXPECT_EQ(placePanel(right, {340, 180}, VerticalPlacement::bottom(24)), QRectF(2230, 876, 340, 180));
    EXPECT_EQ(placePanel(right, {340, 180}, VerticalPlacement::top(10)), QRectF(2230, 40, 340, 180));
}

// When both edges can't fit, the top one wins: in the last case 200 - 24 - 180 = -4 is raised to
// 100, and the panel reaches below the area.
TEST(PanelGeometry, PanelStaysInsideTheVisibleArea)
{
    // Too far from the bottom: the top edge stops at the top of the area.
    EXPECT_EQ(placePanel(kVisible, {80, 20}, VerticalPlacement::bottom(2000)), QRectF(680, 0, 80, 20));
    // Negative distance: the bottom edge stops at the bottom of the area.
    EXPECT_EQ(placePanel(kVisible, {80, 20}, VerticalPlacement::bottom(-50)), QRectF(680, 855, 80, 20));
    // An area lower than the panel: the top edges line up.
    EXPECT_EQ(placePanel(QRectF(0, 100, 800, 100), {340, 180}, VerticalPlacement::bottom(24)),
              QRectF(230, 100, 340, 180));
}

TEST(PanelGeometry, ShrinkIsNarrowerOrLowerInEitherDimension)
{
    const QRectF current(0, 0, 340, 44);
    // An equal dimension doesn't count as smaller: the width stays 340 and the height grows, so
    // this is no shrink.
    EXPECT_FALSE(isShrink(QRectF(0, 0, 340, 120), current));
    EXPECT_TRUE(isShrink(QRectF(0, 0, 120, 44), current));
    EXPECT_TRUE(isShrink(QRectF(0, 0, 400, 20), current)); // wider but lower still counts
}

struct HexCase {
    const char *name;
    QString text;
    std::optional<QColor> color;
};

class HexColors : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexColors, Parse)
{
    EXPECT_EQ(colorFromHex(GetParam().text), GetParam().color);
}

// Outer white space and one leading hash are dropped, then six characters must remain. They are
// read as a signed number, so a plus sign may take one place: +1E90F is 0x01E90F, which gives 01,
// E9, 0F. A minus passes just when the value is zero. 0x1E90 has six characters too, but the
// prefix is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexColors,
    ::testing::Values(HexCase{"with_hash", "#1E90FF", QColor(0x1E, 0x90, 0xFF)},
                      HexCase{"lower_case_with_spaces_and_newline", "  1e90ff\n", QColor(0x1E, 0x90, 0xFF)},
                      HexCase{"five_digits", "#1E90F", std::nullopt},
                      HexCase{"eight_digits", "#1E90FFAA", std::nullopt},
                      HexCase{"c_prefix", "0x1E90", std::nullopt},
                      HexCase{"two_hashes", "##1E90FF", std::nullopt},
                      HexCase{"plus_sign_and_five_digits", "+1E90F", QColor(0x01, 0xE9, 0x0F)},
                      HexCase{"minus_before_zeros", "-00000", QColor(0, 0, 0)},
                      HexCase{"minus_before_digits", "-1E90F", std::nullopt},
                      HexCase{"not_hex", "#GGGGGG", std::nullopt}, HexCase{"empty", "", std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::hud
