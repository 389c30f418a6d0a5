#pragma once
// What the floating windows ask of the X server: whether Qt runs on X11, an
// atom by name, and keeping a window on every workspace.
#include <QWindow>

#include <cstdint>

struct xcb_connection_t;

namespace quillo::hud {

bool isX11();
// The atom named `name`, or none (0) when the server gives none.
std::uint32_t internAtom(xcb_connection_t *connection, const char *name);
// Puts a window on every workspace (EWMH: desktop 0xFFFFFFFF); call it before
// the window is mapped. Does nothing off X11.
void makeSticky(QWindow &window);

} // namespace quillo::hud
