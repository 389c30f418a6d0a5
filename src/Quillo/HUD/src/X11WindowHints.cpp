/*
 * Asks the window manager to keep a window on all desktops, and does so only when Qt runs on its
 * xcb platform. makeSticky needs the platform, the connection and the atom in that order, and
 * leaves the window alone if one is missing.
 */
#include "quillo/hud/X11WindowHints.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillo::hud {

bool isX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create the atom when no client has named it yet.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // The reply is malloc'ed by xcb.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void makeSticky(QWindow &window)
{
    if (!isX11())
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    if (desktop == XCB_ATOM_NONE)
        return;
    const uint32_t all = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), desktop,
                        XCB_ATOM_CARDINAL, 32, 1, &all);
    // xcb buffers requests, so without a flush the change could sit unsent.
    xcb_flush(connection);
}

} // namespace quillo::hud
