#pragma once
// A colour written as six hexadecimal digits ("#FF9F0A", "ff9f0a"), the form in
// which user-defined compose modes store their colour. Pure.
#include <QColor>
#include <QString>

#include <optional>

namespace quillo::designsystem {

// White space and line breaks around the text are ignored, and so is one
// leading "#". Exactly six digits 0-9, a-f or A-F give an opaque sRGB colour;
// anything else (shorthand, an alpha pair, a sign, a second "#") gives nothing.
std::optional<QColor> colorFromHexString(const QString &text);

} // namespace quillo::designsystem
