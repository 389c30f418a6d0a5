#pragma once
// Line splitting and trimming for the texts the sub-pages show of an editor's
// content. Pure; UTF-8 in and out.
#include <string_view>
#include <vector>

namespace quillo::mainui::dashboard::pages {

// The text split at every character of the newline set: line feed, vertical
// tab, form feed, carriage return, next line (U+0085), line separator
// (U+2028) and paragraph separator (U+2029). Each is a separator of its own,
// so a carriage return followed by a line feed leaves an empty line between
// them; empty lines are kept (an empty text is one empty line).
std::vector<std::string_view> splitAtNewlines(std::string_view text);

// The text without spaces and tabs at either end; other white space stays.
std::string_view trimmedSpacesAndTabs(std::string_view text);

} // namespace quillo::mainui::dashboard::pages
