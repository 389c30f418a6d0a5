/*
 * Holds the rules text and a summary of its errors for the page. setRules stores the text,
 * validates it and signals the two parts separately.
 */
#include "quillo/mainui/dashboard/pages/TextReplacementsPagePresenter.h"

#include "quillo/mainui/dashboard/pages/TextReplacementsPageTexts.h"

namespace quillo::mainui::dashboard::pages {

TextReplacementsPagePresenter::TextReplacementsPagePresenter(QObject *parent)
    : QObject(parent)
{
}

void TextReplacementsPagePresenter::setRules(const QString &rules)
{
    if (rules == m_rules)
        return;
    m_rules = rules;
    // Sent before validation, so its handlers still see the previous error values.
    Q_EMIT rulesChanged();

    const auto validation = validateRules(m_rules.toStdString());
    const bool hasErrors = validation.has_value();
    const QString count = validation ? QString::fromStdString(validation->countText) : QString();
    const QString detail = validation ? QString::fromStdString(validation->detailText) : QString();
    // Edits that leave the error summary as it was send no second signal.
    if (hasErrors == m_hasErrors && count == m_errorCountText && detail == m_errorDetailText)
        return;
    m_hasErrors = hasErrors;
    m_errorCountText = count;
    m_errorDetailText = detail;
    Q_EMIT validationChanged();
}

} // namespace quillo::mainui::dashboard::pages
