#pragma once
// Presses (true) and releases keys by keysym name through XTest on a
// connection of its own, exactly as listed, and waits until the server has
// taken them. xdotool cannot do this for held modifiers: its key-up releases
// every modifier that is down first. Kept apart from Qt code: Xlib's macros
// (KeyPress, None, Bool) clash with Qt's names.
#include <initializer_list>
#include <utility>

namespace quillo::platform::taptest {

bool fakeKeys(std::initializer_list<std::pair<const char *, bool>> steps);

} // namespace quillo::platform::taptest
