#pragma once
// The home page's own texts: the meta line of a history row, the clear-all
// confirmation, the update banner and the hotkey card. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::pages {

// "<relative time> · <count> word" for one word, "words" for any other count.
std::string historyMetaText(std::string_view relativeTime, std::int64_t wordCount);

inline constexpr std::string_view kClearConfirmationTitle = "Clear all history?";
inline constexpr std::string_view kClearConfirmationLabel = "Clear All";
// "This will remove all <count> transcription records. This action cannot be
// undone." The plural noun for every count.
std::string clearConfirmationMessage(std::size_t count);
// Shown under the history header after a clear that could not empty the
// history file.
inline constexpr std::string_view kClearFailedMessage =
    "Couldn't clear the history file. These transcriptions will come back the next time Quillo starts.";

// The version the banner offers: that of an available, downloading,
// extracting or ready-to-install update; none in the other phases, which
// show no banner.
std::optional<std::string> updateBannerVersion(const update::UpdatePhase &phase);
inline constexpr std::string_view kUpdateBannerTitle = "Update Available";
// "<version> is ready to install", in every phase that shows the banner.
std::string updateBannerSubtitle(std::string_view version);

// "<display name> (Hold)".
std::string hotkeyCardValue(std::string_view displayName);

} // namespace quillo::mainui::dashboard::pages
