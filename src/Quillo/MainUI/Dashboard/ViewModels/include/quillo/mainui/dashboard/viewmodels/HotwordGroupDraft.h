#pragma once
// The hotword page's editable copy of one group of the hotword document.
// Plain value, compared on all four fields.
#include <string>
#include <vector>

#include "quillo/bridge/Uuid.h"

namespace quillo::mainui::dashboard::viewmodels {

struct HotwordGroupDraft {
    Uuid id;                        // the group's id in the document
    std::string name;               // as read from the document, untrimmed
    bool enabled = true;            // carried unchanged
    std::vector<std::string> lines; // the terms: trimmed, none empty, none repeated

    friend bool operator==(const HotwordGroupDraft &, const HotwordGroupDraft &) = default;
};

} // namespace quillo::mainui::dashboard::viewmodels
