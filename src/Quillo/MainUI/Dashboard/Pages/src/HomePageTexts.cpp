/*
 * Builds the home page's English texts and decides from the update phase whether there is a
 * version for the banner.
 */
#include "quillo/mainui/dashboard/pages/HomePageTexts.h"

namespace quillo::mainui::dashboard::pages {

std::string historyMetaText(std::string_view relativeTime, std::int64_t wordCount)
{
    std::string text(relativeTime);
    text += " \u00B7 ";
    text += std::to_string(wordCount);
    // Only exactly 1 takes the singular: "5 min ago" with 1 gives "5 min ago · 1 word", with 0 it
    // gives "5 min ago · 0 words".
    text += wordCount == 1 ? " word" : " words";
    return text;
}

std::string clearConfirmationMessage(std::size_t count)
{
    return "This will remove all " + std::to_string(count) + " transcription records. This action cannot be undone.";
}

// Gives nullopt in other phases, and also in these four when the phase carries no version. The
// text is copied, so the result does not depend on the phase object.
std::optional<std::string> updateBannerVersion(const update::UpdatePhase &phase)
{
    if (phase.is<update::UpdatePhase::Available>() || phase.is<update::UpdatePhase::Downloading>() ||
        phase.is<update::UpdatePhase::Extracting>() || phase.is<update::UpdatePhase::ReadyToInstall>()) {
        if (const std::string *version = phase.version())
            return *version;
    }
    return std::nullopt;
}

std::string updateBannerSubtitle(std::string_view version)
{
    return std::string(version) + " is ready to install";
}

std::string hotkeyCardValue(std::string_view displayName)
{
    return std::string(displayName) + " (Hold)";
}

} // namespace quillo::mainui::dashboard::pages
