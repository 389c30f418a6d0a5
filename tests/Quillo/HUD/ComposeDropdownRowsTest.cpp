// The compose-mode menu's rows: their order and separators, the mark, the
// icons, the mode colours and the colours of a row per state.
#include <gtest/gtest.h>

#include <string>

#include "quillo/hud/ComposeDropdownRows.h"

namespace quillo::hud {
namespace {

using Kind = ComposeDropdownRow::Kind;

// The small id number makes each mode's Uuid distinct, so tests can tell modes apart by id.
// colorHex goes in unchecked, which lets a test hand over malformed colour text.
ComposeMode custom(const char *name, const char *colorHex, int id)
{
    Uuid::Bytes bytes{};
    // Only the last byte varies: id 1 and id 2 give two Uuids that differ there and nowhere else.
    bytes[15] = static_cast<std::uint8_t>(id);
    bytes[6] = 0x40;
    return {Uuid(bytes), name, "prompt", colorHex, false};
}

// The rows as text: mode names, "-" for a separator, "+" for "Add mode".
std::string layout(const std::vector<ComposeDropdownRow> &rows)
{
    std::string text;
    for (const auto &row : rows) {
        if (!text.empty())
            text += ' ';
        // Anything that is neither a mode nor a separator prints as "+", so an unexpected kind of
        // row would show up as an extra "+".
        text += row.kind == Kind::Mode ? row.mode.name : row.kind == Kind::Separator ? "-" : "+";
    }
    return text;
}

const ComposeMode kA = custom("A", "#FF9F0A", 1);
const ComposeMode kB = custom("B", "#30D158", 2);

struct OrderCase {
    const char *name;
    std::vector<ComposeMode> modes;
    std::string layout;
};

class DropdownOrder : public ::testing::TestWithParam<OrderCase> {};

// The selection is left empty here because order and separators are the only subject; the mark has
// its own test below.
TEST_P(DropdownOrder, BuiltInsFirstThenTheUsersOwn)
{
    EXPECT_EQ(layout(composeDropdownRows(GetParam().modes, std::nullopt)), GetParam().layout);
}

// In "mixed" the input A, Rewrite, B, Translate comes out as Rewrite, Translate, then A, B: the
// built-ins move forward and each group keeps its input order. The separator before "+" is there
// even for an empty list, and the one before the user's own modes appears only when there are such
// modes, so "custom_only" starts with a separator.
INSTANTIATE_TEST_SUITE_P(
    Lists, DropdownOrder,
    ::testing::Values(
        OrderCase{"mixed", {kA, ComposeMode::rewrite(), kB, ComposeMode::translate()},
                  "Rewrite Translate (\u2192 EN) - A B - +"},
        OrderCase{"built_in_only", ComposeMode::builtins(), "Rewrite Translate (\u2192 EN) - +"},
        OrderCase{"custom_only", {kB, kA}, "- B A - +"}, OrderCase{"empty", {}, "- +"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DropdownRows, OnlyTheSelectedModeIsMarked)
{
    const auto rows = composeDropdownRows({ComposeMode::rewrite(), kA, kB}, kB.id);
    // Separator and "Add mode" rows have a mode member too, so the kind is tested before the id is
    // compared.
    for (const auto &row : rows)
        EXPECT_EQ(row.isSelected, row.kind == Kind::Mode && row.mode.id == kB.id) << row.mode.name;

    // An id that names no mode marks nothing.
    for (const auto &row : composeDropdownRows({ComposeMode::rewrite(), kA}, custom("X", "", 9).id))
        EXPECT_FALSE(row.isSelected);
}

TEST(DropdownRows, IconsAndGroupsOfTheModes)
{
    // A built-in that is neither Rewrite nor Translate, to reach the general icon.
    ComposeMode otherBuiltin = custom("Summarise", "#0A84FF", 3);
    otherBuiltin.isBuiltin = true;
    const auto rows = composeDropdownRows({ComposeMode::rewrite(), ComposeMode::translate(), otherBuiltin, kA}, {});
    // Three built-ins at 0 to 2, a separator at 3, A at 4, a separator at 5 and "Add mode" at 6
    // make seven. It is an ASSERT because the lines below index into the rows.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].iconName, "pencil.line");
    EXPECT_EQ(rows[0].modeColor, QColor(Qt::white));
    EXPECT_EQ(rows[1].iconName, "translate");
    EXPECT_EQ(rows[1].modeColor, QColor(0x00, 0x7A, 0xFF));
    EXPECT_EQ(rows[2].iconName, "sparkles");
    EXPECT_TRUE(rows[2].isBuiltin);
    EXPECT_FALSE(rows[4].isBuiltin);
}

struct ColourCase {
    const char *text;
    QColor colour;
};

class DropdownModeColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DropdownModeColour, UnreadableTextsAreWhite)
{
    // A single mode of the user's own gives separator, mode, separator, "Add mode", so the mode
    // sits at index 1.
    const auto rows = composeDropdownRows({custom("M", GetParam().text, 4)}, std::nullopt);
    EXPECT_EQ(rows.at(1).modeColor, GetParam().colour) << GetParam().text;
}

const QColor kOrange(0xFF, 0x9F, 0x0A);

// Readable means six hex digits in either case, with at most one "#" in front and white space
// around it. Three or eight digits fail on length; "0x12AB" has six characters, but x is no hex
// digit.
INSTANTIATE_TEST_SUITE_P(Texts, DropdownModeColour,
                         ::testing::Values(ColourCase{"#FF9F0A", kOrange}, ColourCase{"ff9f0a", kOrange},
                                           ColourCase{"  #ff9f0a\n", kOrange}, ColourCase{"#FFF", Qt::white},
                                           ColourCase{"#FF9F0ACC", Qt::white}, ColourCase{"##FF9F0A", Qt::white},
                                           ColourCase{"#GG0000", Qt::white}, ColourCase{"0x12AB", Qt::white},
                                           ColourCase{"#", Qt::white}, ColourCase{"", Qt::white}));

QColor white(double alpha)
{
    QColor colour(Qt::white);
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor orange(double alpha)
{
    QColor colour = kOrange;
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

struct RowColourCase {
    const char *name;
    bool selected;
    bool hovered;
    ModeRowColors colours;
};

class DropdownRowColours : public ::testing::TestWithParam<RowColourCase> {};

TEST_P(DropdownRowColours, PerState)
{
    const auto &c = GetParam();
    EXPECT_EQ(modeRowColors(c.selected, c.hovered, kOrange), c.colours);
}

// Hovering a selected row changes just the third colour, from 18/255 to 30/255 white. On an
// unselected row it changes all three.
INSTANTIATE_TEST_SUITE_P(
    States, DropdownRowColours,
    ::testing::Values(
        RowColourCase{"selected", true, false, {white(221.0 / 255), orange(2.0 / 3), white(18.0 / 255)}},
        RowColourCase{"selected_hovered", true, true, {white(221.0 / 255), orange(2.0 / 3), white(30.0 / 255)}},
        RowColourCase{"hovered", false, true, {white(0.75), orange(0.85), white(0.08)}},
        RowColourCase{"at_rest", false, false, {white(128.0 / 255), orange(1), QColor(Qt::transparent)}}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::hud
