#pragma once
// What to show when the backend refuses cloud access: a headline, an
// explanation and one action button. A plain value; any thread.
#include <string>

namespace quillo::app {

enum class CloudAccessBlockedAction {
    settings, // open the main window on its settings page
};

struct CloudAccessBlockedPresentation {
    std::string title;
    std::string message;
    std::string actionTitle;
    CloudAccessBlockedAction action = CloudAccessBlockedAction::settings;

    friend bool operator==(const CloudAccessBlockedPresentation &, const CloudAccessBlockedPresentation &) = default;
};

} // namespace quillo::app
