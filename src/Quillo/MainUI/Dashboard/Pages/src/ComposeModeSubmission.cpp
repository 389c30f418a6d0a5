#include "quillo/mainui/dashboard/pages/ComposeModeSubmission.h"

namespace quillo::mainui::dashboard::pages {

std::optional<ComposeModeSubmission> composeModeSubmission(const QString &name, const QString &systemPrompt,
                                                           const QString &colorHex)
{
    // QString::trimmed drops Unicode white space (the space separators, the
    // line and paragraph separators, tab, line feed, vertical tab, form feed,
    // carriage return and next line) from both ends.
    ComposeModeSubmission submission{name.trimmed(), systemPrompt.trimmed(), colorHex};
    if (submission.name.isEmpty() || submission.systemPrompt.isEmpty())
        return std::nullopt;
    return submission;
}

} // namespace quillo::mainui::dashboard::pages
