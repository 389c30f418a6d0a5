/*
 * Words the captions of the transcribe page: the rule count, the on or off state of hotword
 * correction, and the number formatting subtitle with its warning flag.
 */
#include "quillo/mainui/dashboard/pages/TranscribeSectionTexts.h"

#include "quillo/domain/TextReplacement/TextReplacementEngine.h"

namespace quillo::mainui::dashboard::pages {

std::string textReplacementRuleCountCaption(std::string_view rules)
{
    // The temporary engine lives until the end of this statement, so the size is copied out in
    // time.
    const auto count = domain::TextReplacementEngine(rules).rules().size();
    return std::to_string(count) + (count == 1 ? " rule" : " rules");
}

std::string_view hotwordCorrectionStateText(bool enabled)
{
    return enabled ? "Enabled" : "Disabled";
}

NumberFormattingSubtitle numberFormattingSubtitle(const std::optional<std::string> &unavailableReason)
{
    // Only the presence of a reason matters: a fixed text is shown in its place.
    if (unavailableReason)
        return {std::string(kNumberFormattingAssetsUnavailable), true};
    return {std::string(kNumberFormattingDescription), false};
}

} // namespace quillo::mainui::dashboard::pages
