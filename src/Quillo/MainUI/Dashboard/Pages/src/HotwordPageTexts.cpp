/*
 * Builds a count caption from newline-separated text. Lines left empty after trimming spaces and
 * tabs are skipped, so "a", "" and " b" give "2 terms".
 */
#include "quillo/mainui/dashboard/pages/HotwordPageTexts.h"

#include <cstddef>

#include "quillo/mainui/dashboard/pages/PageTextLines.h"

namespace quillo::mainui::dashboard::pages {

std::string termCountLabel(std::string_view lines)
{
    std::size_t count = 0;
    for (const std::string_view line : splitAtNewlines(lines))
        if (!trimmedSpacesAndTabs(line).empty())
            ++count;
    return std::to_string(count) + " terms";
}

} // namespace quillo::mainui::dashboard::pages
