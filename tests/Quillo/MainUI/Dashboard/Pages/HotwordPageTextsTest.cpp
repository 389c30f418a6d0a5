// The hotword page's term count as a table, and the budget text of a first
// term through the real editor model over a hotword file in a temporary folder.
#include "quillo/mainui/dashboard/pages/HotwordPageTexts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::mainui::dashboard::pages {
namespace {

// One row of the term count table: the editor's raw text and the label it must give.
struct TermCountCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::string lines;
    std::string expected;
};

class HotwordTermCountTest : public ::testing::TestWithParam<TermCountCase> {};

TEST_P(HotwordTermCountTest, CountsTheNonBlankLines)
{
    EXPECT_EQ(termCountLabel(GetParam().lines), GetParam().expected);
}

// Blank lines are dropped after splitting: "a\n  \t \n\nb\n" gives five pieces, of which only a
// and b count. The last row puts six different line breaks between seven letters, so missing one
// of them would lower the count.
INSTANTIATE_TEST_SUITE_P(
    Table, HotwordTermCountTest,
    ::testing::Values(TermCountCase{"empty", "", "0 terms"},
                      TermCountCase{"one_is_plural_too", "Quillo", "1 terms"},
                      TermCountCase{"two", "Quillo\nKubernetes", "2 terms"},
                      TermCountCase{"repeats_count_each_time", "Quillo\nQuillo", "2 terms"},
                      TermCountCase{"spaces_and_tabs_only_are_blank", "a\n  \t \n\nb\n", "2 terms"},
                      // Only spaces and tabs are trimmed: a no-break space is a term.
                      TermCountCase{"other_white_space_counts", "a\n\u00A0", "2 terms"},
                      TermCountCase{"crlf", "a\r\nb\r\n", "2 terms"},
                      TermCountCase{"every_newline", "a\vb\fc\rd\u0085e\u2028f\u2029g", "7 terms"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

class HotwordBudgetTextTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the stores whose files lie in it.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::openFile(folder.path() / "settings.json", clock);
    // The compatibility check is a fixed answer, so the result does not depend on the machine
    // running the test.
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    // Takes references to the two members above, so it has to follow them.
    settings::SettingsStore settings{*defaults, providers};
    hotword::HotwordStore store{folder.path() / "hotwords.json"};
};

TEST_F(HotwordBudgetTextTest, ASixLetterTermTakesTheHeaderAndOneLine)
{
    viewmodels::HotwordEditorViewModel model(settings, store, clock);
    // The load is finished before any text is set, so it cannot land on top of the lines under
    // test.
    async::runToCompletion(model.reloadHotwords());
    EXPECT_EQ(model.hotwordBudgetMessage(), "");

    model.setHotwordLines("Quillo");
    // The header takes 130 characters and the line takes the term's 6 letters plus 3 more, 139 in
    // all. 139 / 8192 is 1.7 %, shown rounded as 2 %.
    EXPECT_EQ(model.hotwordBudgetMessage(), "Prompt budget: 139/8192 chars (2%).");
    EXPECT_FALSE(model.hotwordBudgetNearLimit());
    EXPECT_FALSE(model.hotwordBudgetTruncated());
    EXPECT_EQ(termCountLabel(model.hotwordLines()), "1 terms");

    // Typed twice: counted twice, budgeted once.
    model.setHotwordLines("Quillo\nQuillo");
    // The repeated term adds no second line to the prompt, so the budget stays at 139 while the
    // label below goes up to 2.
    EXPECT_EQ(model.hotwordBudgetMessage(), "Prompt budget: 139/8192 chars (2%).");
    EXPECT_EQ(termCountLabel(model.hotwordLines()), "2 terms");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
