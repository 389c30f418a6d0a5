#pragma once
// Parses a compose mode's colour: six hexadecimal digits, optionally after one
// "#", white space and line breaks around it ignored. Gives an opaque colour,
// or nothing for any other text.
#include <QColor>
#include <QString>

#include <optional>

namespace quillo::hud {

std::optional<QColor> colorFromHex(const QString &text);

} // namespace quillo::hud
