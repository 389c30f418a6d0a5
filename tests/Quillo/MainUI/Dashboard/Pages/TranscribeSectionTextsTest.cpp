// The lower sections' texts: the rule count of the stored rule text, the
// hotword row's state and the number-formatting subtitle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/mainui/dashboard/pages/TranscribeSectionTexts.h"

namespace quillo::mainui::dashboard::pages {
namespace {

TEST(TranscribeSectionTextsTest, RuleCountCountsTheRulesThatParse)
{
    struct Case {
        std::string rules;
        std::string caption;
    };
    // Comments, blank lines and faulty lines add nothing to the count, and a Windows line ending
    // does not spoil a rule. A pattern with an empty replacement is still a rule, but an empty
    // pattern or one that does not compile is not.
    const std::vector<Case> cases = {
        {"", "0 rules"},
        {"# only a comment\n// and another\n\n   \n", "0 rules"},
        {"teh -> the", "1 rule"},
        {"teh -> the\r\nrecieve -> receive\n", "2 rules"},
        {"re:\\s+$ -> ", "1 rule"},
        // Faulty lines are not rules.
        {"teh -> the\nno separator here\n -> missing left\nre: -> empty\nre:( -> broken", "1 rule"},
        {"'a ' -> 'b'\nc => d\n# note\nx -> y", "3 rules"},
    };
    // The rule text is added to the failure message, because all cases share this one line.
    for (const auto &c : cases)
        EXPECT_EQ(textReplacementRuleCountCaption(c.rules), c.caption) << c.rules;

    const auto &defaults = domain::TextReplacementEngine::defaultPunctuationDSL();
    const auto count = domain::TextReplacementEngine(defaults).rules().size();
    // More than one default rule is needed, as the expected caption below is always plural.
    ASSERT_GT(count, 1u);
    EXPECT_EQ(textReplacementRuleCountCaption(defaults), std::to_string(count) + " rules");
}

TEST(TranscribeSectionTextsTest, HotwordStateAndNumberFormattingSubtitle)
{
    EXPECT_EQ(hotwordCorrectionStateText(true), "Enabled");
    EXPECT_EQ(hotwordCorrectionStateText(false), "Disabled");

    EXPECT_EQ(numberFormattingSubtitle(std::nullopt),
              (NumberFormattingSubtitle{"Convert spoken numbers to digits (Chinese and Japanese)", false}));
    EXPECT_EQ(numberFormattingSubtitle("Checking bundled ITN assets…"),
              (NumberFormattingSubtitle{"Bundled ITN assets unavailable", true}));
    // An empty reason still counts as a reason: only std::nullopt gives the normal subtitle, so
    // the check is on presence and not on the text.
    EXPECT_EQ(numberFormattingSubtitle(""), (NumberFormattingSubtitle{"Bundled ITN assets unavailable", true}));
}

TEST(TranscribeSectionTextsTest, EightLanguagesWithTheirFlags)
{
    std::vector<std::string> labels;
    for (const auto &language : kTranscribeLanguages)
        labels.emplace_back(language.label);
    // The order matters as well as the names, since the page test picks Japanese by its position,
    // 3.
    EXPECT_EQ(labels, (std::vector<std::string>{"Auto-detect", "English", "Chinese", "Japanese", "Korean", "Spanish",
                                                "French", "German"}));
    // Icons are compared as UTF-8 bytes: the globe is one code point of four bytes, while the flag
    // in the last entry is a pair of regional indicators and takes eight.
    EXPECT_EQ(kTranscribeLanguages[0].icon, "\xF0\x9F\x8C\x90");                 // U+1F310
    EXPECT_EQ(kTranscribeLanguages[7].icon, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"); // U+1F1E9 U+1F1EA
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
