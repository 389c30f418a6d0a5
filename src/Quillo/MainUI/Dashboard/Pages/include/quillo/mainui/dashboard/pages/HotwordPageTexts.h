#pragma once
// The hotword page's own texts. Pure.
#include <string>
#include <string_view>

namespace quillo::mainui::dashboard::pages {

// "<count> terms": the lines of the editor text (split at every newline
// character) that hold more than spaces and tabs, repeats counted each time.
// The plural noun for every count.
std::string termCountLabel(std::string_view lines);

} // namespace quillo::mainui::dashboard::pages
