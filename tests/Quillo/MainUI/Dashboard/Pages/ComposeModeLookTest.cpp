// The Compose page's rules as tables: the palette, each mode's marker and its
// colour fallbacks, a swatch's colour, and the editor's save step.
#include "quillo/mainui/dashboard/pages/ComposeModeLook.h"
#include "quillo/mainui/dashboard/pages/ComposeModeSubmission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::mainui::dashboard::pages {
namespace {

TEST(ComposeModeLookTest, ThePaletteHoldsTheEightColoursInDisplayOrder)
{
    // Copied into a vector so that a mismatch in length, order or spelling shows up in a single
    // comparison.
    const std::vector<std::string> palette(kComposeModePalette.begin(), kComposeModePalette.end());
    EXPECT_EQ(palette, (std::vector<std::string>{"#FF9F0A", "#5856D6", "#FF3B30", "#34C759", "#007AFF", "#FF2D55",
                                                 "#5AC8FA", "#FFCC00"}));
    // Every entry reads as the colour it names.
    EXPECT_EQ(composeSwatchColor("#5856D6"), (RgbColor{0x58, 0x56, 0xD6}));
    EXPECT_EQ(composeSwatchColor("#FFCC00"), (RgbColor{0xFF, 0xCC, 0x00}));
}

TEST(ComposeModeLookTest, MarkersAndTheirColours)
{
    struct Case {
        const char *label;
        ComposeMode mode;
        std::string symbol;
        RgbColor color;
    };
    // Both builders give a random id, so a marker in the table can depend only on the name, the
    // colour and the built-in flag, not on the fixed id of a known mode.
    const auto custom = [](std::string name, std::string colorHex) {
        return ComposeMode{Uuid::random(), std::move(name), "prompt", std::move(colorHex), false};
    };
    const auto builtin = [](std::string name, std::string colorHex) {
        return ComposeMode{Uuid::random(), std::move(name), "prompt", std::move(colorHex), true};
    };
    // A built-in mode with "Translate" in its name, in that exact case, gets textformat.abc and
    // any other listed built-in gets pencil.line. A custom mode has an empty symbol, which stands
    // for a dot, whatever its name. A usable colour is read as hex pairs, so #34C759 is 52, 199,
    // 89. Otherwise a built-in mode is white and a custom one is orange, 255, 159, 10.
    const std::vector<Case> cases{
        {"rewrite", ComposeMode::rewrite(), "pencil.line", {255, 255, 255}},
        {"translate", ComposeMode::translate(), "textformat.abc", {0, 122, 255}},
        {"built-in with Translate inside its name", builtin("Quick Translate", "#34C759"), "textformat.abc",
         {52, 199, 89}},
        {"built-in, the name's case differs", builtin("translate", "#34C759"), "pencil.line", {52, 199, 89}},
        {"built-in whose colour is not one", builtin("Rewrite", "#FFF"), "pencil.line", {255, 255, 255}},
        {"custom in its colour", custom("Formal", "#5856D6"), "", {0x58, 0x56, 0xD6}},
        {"custom named Translate shows a dot", custom("Translate", "#5856D6"), "", {0x58, 0x56, 0xD6}},
        {"custom, lower-case digits", custom("Formal", "#ff3b30"), "", {0xFF, 0x3B, 0x30}},
        {"custom whose colour is not one", custom("Formal", "purple"), "", {255, 159, 10}},
        {"custom with an alpha pair", custom("Formal", "#FF3B30FF"), "", {255, 159, 10}},
        {"custom with no colour", custom("Formal", ""), "", {255, 159, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(composeMarkerSymbol(c.mode), c.symbol);
        EXPECT_EQ(composeMarkerColor(c.mode), c.color);
    }
}

TEST(ComposeModeLookTest, ASwatchThatIsNotAColourIsOrange)
{
    // Digits outside hex and a second hash sign both lead to the fallback, while the last line
    // shows that the hash may be left out altogether: 000000 reads as black.
    EXPECT_EQ(composeSwatchColor("#GG0000"), kComposeFallbackOrange);
    EXPECT_EQ(composeSwatchColor("##FF9F0A"), kComposeFallbackOrange);
    EXPECT_EQ(composeSwatchColor("000000"), (RgbColor{0, 0, 0}));
}

// The save step yields a submission only if text is left in both fields after trimming; nullopt
// means that there is nothing to save.
TEST(ComposeModeSubmissionTest, TheSaveStepTrimsBothTextsAndNeedsBoth)
{
    struct Case {
        const char *label;
        QString name;
        QString prompt;
        std::optional<ComposeModeSubmission> saved;
    };
    const QString colour = QStringLiteral("#FF9F0A");
    // Builds the expected submission from the trimmed texts, always with the one colour that the
    // loop passes in.
    const auto saved = [&](const char *name, const char *prompt) {
        return std::optional<ComposeModeSubmission>{{QString::fromUtf8(name), QString::fromUtf8(prompt), colour}};
    };
    // Trimming goes beyond ASCII: the no-break space, the ideographic space, the line separator
    // U+2028 and the next-line character U+0085 are removed at the ends too. Inside a prompt
    // nothing changes, so the blank line and the two spaces before "line two" survive.
    const std::vector<Case> cases{
        {"as typed", QStringLiteral("Formal"), QStringLiteral("Be formal."), saved("Formal", "Be formal.")},
        {"spaces around the name", QStringLiteral("  Formal  "), QStringLiteral("Be formal."),
         saved("Formal", "Be formal.")},
        {"inner line breaks and spaces stay", QStringLiteral("Two words"),
         QStringLiteral("\n  Line one\n\n  line two  \n"), saved("Two words", "Line one\n\n  line two")},
        {"tabs, CR LF, no-break and ideographic spaces", QString::fromUtf8("\t\u00A0Formal\u3000"),
         QString::fromUtf8("\r\nBe formal.\u2028\u0085"), saved("Formal", "Be formal.")},
        {"a name of spaces only", QStringLiteral("   "), QStringLiteral("Be formal."), std::nullopt},
        {"an empty name", QString(), QStringLiteral("Be formal."), std::nullopt},
        {"a prompt of spaces and newlines", QStringLiteral("Formal"), QStringLiteral(" \n \n\t"), std::nullopt},
        {"an empty prompt", QStringLiteral("Formal"), QString(), std::nullopt},
        {"both blank", QStringLiteral(" "), QStringLiteral("\n"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(composeModeSubmission(c.name, c.prompt, colour), c.saved);
    }
}

// The colour is neither checked nor trimmed in this step: " #123456 " keeps its spaces although a
// name would lose them. Text that is no colour is dealt with only when it is drawn, by the orange
// fallback tested above.
TEST(ComposeModeSubmissionTest, TheColourTextIsHandedOnUnchanged)
{
    for (const QString &colour : {QStringLiteral("#ff9f0a"), QStringLiteral(" #123456 "), QStringLiteral("nonsense")}) {
        SCOPED_TRACE(colour.toStdString());
        const auto saved = composeModeSubmission(QStringLiteral("Name"), QStringLiteral("Prompt"), colour);
        // Has to be an ASSERT, because the next line reads through the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->colorHex, colour);
    }
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
