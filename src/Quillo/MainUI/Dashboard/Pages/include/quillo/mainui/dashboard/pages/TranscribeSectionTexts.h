#pragma once
// The texts of the Transcribe page's lower sections and notices that follow a
// value: the rule count of the text replacements, the hotword row's state, the
// number-formatting subtitle, and the language list. Pure; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::mainui::dashboard::pages {

inline constexpr std::string_view kOnDeviceUnavailableNotice = "On-device inference is not supported on this computer.";
inline constexpr std::string_view kNumberFormattingDescription =
    "Convert spoken numbers to digits (Chinese and Japanese)";
inline constexpr std::string_view kNumberFormattingAssetsUnavailable = "Bundled ITN assets unavailable";

struct TranscribeLanguageOption {
    std::string_view label;
    std::string_view icon; // an emoji
};

// The eight languages of the drop-down, in its order.
inline constexpr std::array<TranscribeLanguageOption, 8> kTranscribeLanguages{{
    {"Auto-detect", "\U0001F310"},
    {"English", "\U0001F1FA\U0001F1F8"},
    {"Chinese", "\U0001F1E8\U0001F1F3"},
    {"Japanese", "\U0001F1EF\U0001F1F5"},
    {"Korean", "\U0001F1F0\U0001F1F7"},
    {"Spanish", "\U0001F1EA\U0001F1F8"},
    {"French", "\U0001F1EB\U0001F1F7"},
    {"German", "\U0001F1E9\U0001F1EA"},
}};

// "1 rule" or "<N> rules": the rules of the text that parse, comments, blank
// and faulty lines left out.
std::string textReplacementRuleCountCaption(std::string_view rules);
std::string_view hotwordCorrectionStateText(bool enabled);

struct NumberFormattingSubtitle {
    std::string text;
    // Drawn in the error colour.
    bool isWarning = false;

    friend bool operator==(const NumberFormattingSubtitle &, const NumberFormattingSubtitle &) = default;
};
// The warning while a reason is given, else the description.
NumberFormattingSubtitle numberFormattingSubtitle(const std::optional<std::string> &unavailableReason);

} // namespace quillo::mainui::dashboard::pages
