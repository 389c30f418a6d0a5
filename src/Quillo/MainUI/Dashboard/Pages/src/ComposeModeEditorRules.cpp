/*
 * Offers the compose mode editor its colour palette, swatch colours and input check as calls with
 * Qt types, leaving the decisions to the plain C++ helpers.
 */
#include "quillo/mainui/dashboard/pages/ComposeModeEditorRules.h"

#include <QVariantMap>

#include "quillo/mainui/dashboard/pages/ComposeModeLook.h"
#include "quillo/mainui/dashboard/pages/ComposeModeSubmission.h"

namespace quillo::mainui::dashboard::pages {

ComposeModeEditorRules::ComposeModeEditorRules(QObject *parent) : QObject(parent) {}

QStringList ComposeModeEditorRules::palette() const
{
    QStringList entries;
    for (const std::string_view entry : kComposeModePalette)
        entries.append(QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size())));
    return entries;
}

// The first palette entry is the default, so reordering the palette changes it; constFirst needs a
// palette that is not empty.
QString ComposeModeEditorRules::defaultColor() const { return palette().constFirst(); }

QColor ComposeModeEditorRules::swatchColor(const QString &colorHex) const
{
    const RgbColor color = composeSwatchColor(colorHex.toStdString());
    return QColor(color.red, color.green, color.blue);
}

// Returns an invalid QVariant when the name or prompt is blank after trimming. The name "  Notes "
// with the prompt "Fix typos" gives a map whose name is "Notes"; with a prompt of spaces alone it
// gives no map.
QVariant ComposeModeEditorRules::submission(const QString &name, const QString &systemPrompt,
                                               const QString &colorHex) const
{
    const auto saved = composeModeSubmission(name, systemPrompt, colorHex);
    if (!saved)
        return {};
    return QVariantMap{{QStringLiteral("name"), saved->name},
                       {QStringLiteral("systemPrompt"), saved->systemPrompt},
                       {QStringLiteral("colorHex"), saved->colorHex}};
}

} // namespace quillo::mainui::dashboard::pages
