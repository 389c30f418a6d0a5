/*
 * Builds the menu's rows in display order and picks each mode row's colours. Built-in modes come
 * first, then the custom ones, then the row for adding a mode; each group keeps the input's order.
 * Both public functions depend on their arguments alone.
 */
#include "quillo/hud/ComposeDropdownRows.h"

#include "quillo/hud/HexColor.h"

namespace quillo::hud {
namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QColor white(double alpha) { return withAlpha(QColor(Qt::white), alpha); }

ComposeDropdownRow modeRow(const ComposeMode &mode, bool isBuiltin, const std::optional<Uuid> &selectedId)
{
    ComposeDropdownRow row;
    row.kind = ComposeDropdownRow::Kind::Mode;
    row.mode = mode;
    row.isBuiltin = isBuiltin;
    row.isSelected = selectedId && *selectedId == mode.id;
    // The icon follows the id, so a renamed built-in keeps its own.
    if (mode.id == ComposeMode::rewrite().id)
        row.iconName = QStringLiteral("pencil.line");
    else if (mode.id == ComposeMode::translate().id)
        row.iconName = QStringLiteral("translate");
    else
        row.iconName = QStringLiteral("sparkles");
    // A colour that does not parse falls back to opaque white.
    row.modeColor = colorFromHex(QString::fromStdString(mode.colorHex)).value_or(QColor(Qt::white));
    return row;
}

} // namespace

std::vector<ComposeDropdownRow> composeDropdownRows(const std::vector<ComposeMode> &modes,
                                                    const std::optional<Uuid> &selectedId)
{
    std::vector<ComposeDropdownRow> rows;
    bool hasCustom = false;
    for (const auto &mode : modes) {
        if (mode.isBuiltin)
            rows.push_back(modeRow(mode, true, selectedId));
        else
            hasCustom = true;
    }
    if (hasCustom) {
        // The divider appears only when a custom mode follows. Custom A, built-in B, custom C give
        // B, divider, A, C, divider, add: six rows. No modes at all give two, the last divider and
        // add.
        rows.push_back({});
        for (const auto &mode : modes) {
            if (!mode.isBuiltin)
                rows.push_back(modeRow(mode, false, selectedId));
        }
    }
    rows.push_back({});
    ComposeDropdownRow add;
    add.kind = ComposeDropdownRow::Kind::AddMode;
    rows.push_back(add);
    return rows;
}

ModeRowColors modeRowColors(bool isSelected, bool isHovered, const QColor &modeColor)
{
    // Selection is tested before hover, so hovering a selected row only raises its background
    // alpha, from 18/255 (about 0.07) to 30/255 (about 0.12).
    if (isSelected) {
        return {white(221.0 / 255), withAlpha(modeColor, 2.0 / 3), white((isHovered ? 30.0 : 18.0) / 255)};
    }
    if (isHovered)
        return {white(0.75), withAlpha(modeColor, 0.85), white(0.08)};
    return {white(128.0 / 255), withAlpha(modeColor, 1), QColor(Qt::transparent)};
}

} // namespace quillo::hud
