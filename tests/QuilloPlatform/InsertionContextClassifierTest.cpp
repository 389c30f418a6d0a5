/*
 * Checks how an application identifier and an accessibility role together select the insertion
 * profile, and that the lists behind that choice keep their entries. A table of cases fixes the
 * precedence between listed applications, roles and the normal default. The remaining tests cover
 * the list sizes, the terminals that cannot be pasted into by shortcut, and the profile names used
 * in diagnostics. Identifiers may be bundle identifiers or Linux window classes, and both go
 * through the same classify call.
 */
#include <gtest/gtest.h>

#include "quillo/platform/InsertionContextClassifier.h"
#include "quillo/platform/KnownApplications.h"

using namespace quillo::platform;

namespace {

struct ClassifyCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and made of
    // letters, digits and underscores.
    const char *name;
    // Empty when the application could not be identified, which is a different case from an
    // identifier that is an empty string. Both have rows in the table.
    std::optional<std::string> applicationId;
    std::optional<std::string> role;
    InsertionAppProfile expected;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, Profile)
{
    const auto &c = GetParam();
    // Comparing the described names makes a failure print words in place of enum numbers. It
    // relies on the four names being distinct, which DiagnosticNames checks further down.
    EXPECT_EQ(describe(InsertionContextClassifier::classify(c.applicationId, c.role)), describe(c.expected));
}

using P = InsertionAppProfile;
// Typed as optionals so that a row can pass either a role or the lack of one in the same position.
const std::optional<std::string> none;
const std::optional<std::string> webArea = "AXWebArea";
const std::optional<std::string> textField = "AXTextField";
const std::optional<std::string> terminalRole = "AXTerminal";

// The rows fix an order. A listed terminal or editor keeps its profile even when the role is a web
// area, and a listed editor also wins over the terminal role. For programs on no list the role
// decides: web area gives web, terminal role gives terminal, anything else normal. The prefix rule
// includes its final dot, so "com.todesktop.x" matches and "com.todesktop" does not. Matching is
// case-sensitive: "kitty" is a terminal and "KITTY" is normal.
INSTANTIATE_TEST_SUITE_P(
    Classifier, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"listed_terminal", "com.apple.Terminal", textField, P::terminal},
        ClassifyCase{"terminal_by_linux_wm_class", "kitty", none, P::terminal},
        ClassifyCase{"web_area_in_terminal_stays_terminal", "com.apple.Terminal", webArea, P::terminal},
        ClassifyCase{"web_area_in_linux_terminal_stays_terminal", "Alacritty", webArea, P::terminal},
        ClassifyCase{"listed_editor", "com.microsoft.VSCode", textField, P::eventDrivenSinglePass},
        ClassifyCase{"web_area_in_editor_stays_event_driven", "com.microsoft.VSCode", webArea,
                     P::eventDrivenSinglePass},
        ClassifyCase{"editor_by_linux_wm_class_with_web_area", "Code", webArea, P::eventDrivenSinglePass},
        ClassifyCase{"todesktop_prefix", "com.todesktop.230313mzl4w4u92", none, P::eventDrivenSinglePass},
        ClassifyCase{"todesktop_prefix_anything_after", "com.todesktop.x", webArea, P::eventDrivenSinglePass},
        ClassifyCase{"prefix_itself_needs_the_dot", "com.todesktop", none, P::normal},
        ClassifyCase{"web_area_in_unlisted_program", "org.example.Notes", webArea, P::web},
        ClassifyCase{"web_area_without_identifier", none, webArea, P::web},
        ClassifyCase{"no_identifier_no_web_area", none, textField, P::normal},
        ClassifyCase{"listed_browser", "com.apple.Safari", textField, P::web},
        ClassifyCase{"browser_by_linux_wm_class", "firefox-esr", none, P::web},
        ClassifyCase{"unlisted_program", "org.example.Notes", textField, P::normal},
        ClassifyCase{"identifiers_are_case_sensitive", "com.apple.terminal", none, P::normal},
        ClassifyCase{"wm_class_is_case_sensitive", "KITTY", none, P::normal},
        ClassifyCase{"gnome_terminal", "Gnome-terminal", textField, P::terminal},
        ClassifyCase{"konsole", "konsole", none, P::terminal},
        ClassifyCase{"xterm", "XTerm", none, P::terminal},
        ClassifyCase{"xfce_terminal", "Xfce4-terminal", none, P::terminal},
        ClassifyCase{"tilix", "Tilix", none, P::terminal},
        ClassifyCase{"terminator", "Terminator", none, P::terminal},
        ClassifyCase{"wezterm", "org.wezfurlong.wezterm", none, P::terminal},
        ClassifyCase{"terminal_role_in_unlisted_program", "org.example.Shell", terminalRole, P::terminal},
        ClassifyCase{"terminal_role_without_identifier", none, terminalRole, P::terminal},
        ClassifyCase{"terminal_role_in_listed_editor_stays_event_driven", "Code", terminalRole,
                     P::eventDrivenSinglePass},
        ClassifyCase{"chromium", "Chromium", textField, P::web},
        ClassifyCase{"google_chrome", "Google-chrome", none, P::web},
        ClassifyCase{"brave", "Brave-browser", none, P::web},
        ClassifyCase{"firefox", "firefox", none, P::web},
        ClassifyCase{"empty_identifier_matches_no_linux_only_entry", "", none, P::normal}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(KnownApplicationsTest, ListsHoldTheirEntries)
{
    // The sizes are exact, so adding or removing a list entry has to be matched by a change here.
    EXPECT_EQ(TerminalApplications::all().size(), 14u);
    EXPECT_EQ(EventDrivenSinglePassApplications::exact().size(), 11u);
    EXPECT_EQ(BrowserApplications::all().size(), 10u);
    // The terminals named by their identifiers' last component.
    for (std::string_view last : {"wezterm", "kitty", "ghostty", "rio"}) {
        bool found = false;
        // The dot in front makes this a match on the whole last component:
        // "org.wezfurlong.wezterm" ends with ".wezterm", while a longer word that merely ends in
        // the same letters would not count.
        for (const auto &app : TerminalApplications::all())
            found = found || app.bundleId.ends_with("." + std::string(last));
        EXPECT_TRUE(found) << last;
    }
}

TEST(KnownApplicationsTest, OnlyXtermLacksAClipboardPasteChord)
{
    // The pipeline types into a terminal without a paste chord instead of using the clipboard, so
    // a wrong answer here changes how text reaches it.
    EXPECT_FALSE(TerminalApplications::hasClipboardPasteChord("XTerm"));
    EXPECT_FALSE(TerminalApplications::hasClipboardPasteChord("UXTerm"));
    for (std::string_view terminal : {"Gnome-terminal", "konsole", "kitty", "Alacritty", "Xfce4-terminal"})
        EXPECT_TRUE(TerminalApplications::hasClipboardPasteChord(terminal)) << terminal;
}

TEST(InsertionAppProfileTest, DiagnosticNames)
{
    // These strings are also what the diagnostics report as the insertion context, and the
    // pipeline tests compare against them.
    EXPECT_EQ(describe(P::terminal), "terminal");
    EXPECT_EQ(describe(P::web), "web");
    EXPECT_EQ(describe(P::eventDrivenSinglePass), "event-driven-single-pass");
    EXPECT_EQ(describe(P::normal), "normal");
}

} // namespace
