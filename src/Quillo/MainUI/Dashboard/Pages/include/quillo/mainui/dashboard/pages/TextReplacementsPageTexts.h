#pragma once
// What the text-replacement page's validation bar shows of a rule text: the
// number of faulty lines and the first fault, quoting its line. Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::mainui::dashboard::pages {

// Line `line` (from 1) of `text`, split as splitAtNewlines() does, without
// spaces and tabs at its ends; cut to 40 characters and "…" when longer.
// Nothing for a line out of range or one that is empty after trimming.
std::optional<std::string> dslLine(std::string_view text, int line);

// "1 error", "<count> errors" for any other count.
std::string ruleErrorCountText(std::size_t count);

// "\"<line>\" — <message>", or the message alone without a line.
std::string ruleErrorDetailText(const std::optional<std::string> &line, std::string_view message);

struct RuleValidation {
    std::size_t errorCount = 0;
    std::string countText;
    std::string detailText; // of the first faulty line
};

// The bar for `rules`; nothing when every line parses.
std::optional<RuleValidation> validateRules(std::string_view rules);

} // namespace quillo::mainui::dashboard::pages
