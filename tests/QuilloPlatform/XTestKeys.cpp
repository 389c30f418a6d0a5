/*
 * Looks up each key name's keycode on the server and sends the steps in order over one short-lived
 * connection.
 */
#include "XTestKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quillo::platform::taptest {

bool fakeKeys(std::initializer_list<std::pair<const char *, bool>> steps)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool ok = true;
    for (const auto &[name, press] : steps) {
        const KeyCode keycode = XKeysymToKeycode(display, XStringToKeysym(name));
        // Keycode 0 means no key carries that keysym; once `ok` is false, && skips sending all
        // later steps.
        ok = ok && keycode != 0 && XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return ok;
}

} // namespace quillo::platform::taptest
