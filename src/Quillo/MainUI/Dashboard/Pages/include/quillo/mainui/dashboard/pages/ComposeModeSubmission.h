#pragma once
// The mode editor's save step: the name and the prompt lose the white space
// and line breaks at both ends (what is inside stays, line breaks included);
// the colour text is handed on as chosen, even one outside the palette. An
// input whose name or prompt is empty after that is not saved.
#include <QString>

#include <optional>

namespace quillo::mainui::dashboard::pages {

struct ComposeModeSubmission {
    QString name;
    QString systemPrompt;
    QString colorHex;
    friend bool operator==(const ComposeModeSubmission &, const ComposeModeSubmission &) = default;
};

// Nothing when the trimmed name or the trimmed prompt is empty.
std::optional<ComposeModeSubmission> composeModeSubmission(const QString &name, const QString &systemPrompt,
                                                           const QString &colorHex);

} // namespace quillo::mainui::dashboard::pages
