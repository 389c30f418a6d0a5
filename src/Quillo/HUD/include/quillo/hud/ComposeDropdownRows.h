#pragma once
// The compose-mode menu's rows and their colours, as pure rules: the built-in
// modes first, then the user's own (each group in the order given), separators,
// and the closing "Add mode" row; a row's label, icon and plate colours from
// whether it is selected and hovered.
#include <QColor>
#include <QString>

#include <optional>
#include <vector>

#include "quillo/bridge/ComposeMode.h"

namespace quillo::hud {

struct ComposeDropdownRow {
    enum class Kind { Mode, Separator, AddMode };
    Kind kind = Kind::Separator;
    // The rest is set for mode rows only.
    ComposeMode mode;
    bool isBuiltin = false;
    bool isSelected = false;
    // The symbol a built-in row shows: "pencil.line" (rewrite), "translate"
    // (translate) or "sparkles".
    QString iconName;
    // The mode's colour, white when its text is not a six-digit hex colour.
    QColor modeColor = Qt::white;
};

std::vector<ComposeDropdownRow> composeDropdownRows(const std::vector<ComposeMode> &modes,
                                                    const std::optional<Uuid> &selectedId);

struct ModeRowColors {
    QColor label;
    QColor icon;
    QColor background;
    friend bool operator==(const ModeRowColors &, const ModeRowColors &) = default;
};

ModeRowColors modeRowColors(bool isSelected, bool isHovered, const QColor &modeColor);

} // namespace quillo::hud
