#pragma once
// Reads the keyboard map of an X display through XKB for typing: which key
// and modifiers type each character in the active group, with the locked
// modifiers (Caps Lock, Num Lock) as they are now. The codes in `ownCodes`
// are spare codes this process mapped; they are left out of the strokes and
// counted as spare. `current` receives the first symbol of every code that
// has one.
#include <X11/Xlib.h>

#include <map>
#include <set>

#include "quillo/platform/TypingPlan.h"

namespace quillo::platform {

std::optional<TypingKeymap> readTypingKeymap(Display *display, const std::set<KeyCodeValue> &ownCodes,
                                             std::map<KeyCodeValue, KeySymbol> &current);

} // namespace quillo::platform
