#include "quillo/platform/XTestKeySynthesizer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <map>
#include <vector>

namespace quillo::platform {

namespace {

KeySym keysymOfModifier(int virtualKey)
{
    switch (virtualKey) {
    case KeySynthesizer::kShiftKey:
        return XK_Shift_L;
    case KeySynthesizer::kCommandKey:
        return XK_Super_L;
    case KeySynthesizer::kRightCommandKey:
        return XK_Super_R;
    default:
        return NoSymbol;
    }
}

// The keysym of a Unicode code point: Latin-1 directly, the rest through the
// Unicode keysym range.
KeySym keysymOf(char32_t codePoint)
{
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff))
        return codePoint;
    if (codePoint == U'\n' || codePoint == U'\r')
        return XK_Return;
    if (codePoint == U'\t')
        return XK_Tab;
    return 0x01000000 | codePoint;
}

} // namespace

struct XTestKeySynthesizer::Connection {
    Display *display = nullptr;
    bool hasXTest = false;
    std::vector<KeyCode> spare;
    std::size_t nextSpare = 0;
    std::map<KeySym, KeyCode> mapped; // keysyms on spare codes now

    Connection()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
        int low = 0, high = 0;
        XDisplayKeycodes(display, &low, &high);
        int perCode = 0;
        KeySym *map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
        if (!map)
            return;
        for (int code = low; code <= high; ++code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(code - low) * perCode + i] == NoSymbol;
            if (empty)
                spare.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }

    ~Connection()
    {
        if (!display)
            return;
        for (const auto &[keysym, code] : mapped) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, code, 2, none, 1);
        }
        XSync(display, False);
        XCloseDisplay(display);
    }

    bool usable() const { return display && hasXTest; }

    KeyCode codeOf(KeySym keysym) const { return XKeysymToKeycode(display, keysym); }

    bool press(KeyCode code, bool down)
    {
        return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }

    // A key code that types `keysym`: its own key when the map has one,
    // else a spare code mapped to it.
    KeyCode codeForTyping(KeySym keysym)
    {
        if (auto found = mapped.find(keysym); found != mapped.end())
            return found->second;
        if (spare.empty())
            return 0;
        KeyCode code = spare[nextSpare];
        nextSpare = (nextSpare + 1) % spare.size();
        for (auto it = mapped.begin(); it != mapped.end(); ++it) {
            if (it->second == code) {
                mapped.erase(it);
                break;
            }
        }
        KeySym both[2] = {keysym, keysym}; // the same with and without Shift
        XChangeKeyboardMapping(display, code, 2, both, 1);
        mapped[keysym] = code;
        return code;
    }
};

XTestKeySynthesizer::XTestKeySynthesizer() : m_x(std::make_unique<Connection>()) {}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

bool XTestKeySynthesizer::hasEventSource() { return m_x->usable(); }

bool XTestKeySynthesizer::isKeyDown(int virtualKey)
{
    if (!m_x->usable())
        return false;
    KeyCode code = m_x->codeOf(keysymOfModifier(virtualKey));
    if (code == 0)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_x->display, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
}

bool XTestKeySynthesizer::postKeyUp(int virtualKey)
{
    if (!m_x->usable())
        return false;
    bool posted = m_x->press(m_x->codeOf(keysymOfModifier(virtualKey)), false);
    XSync(m_x->display, False);
    return posted;
}

bool XTestKeySynthesizer::postPaste(PasteShortcut shortcut)
{
    if (!m_x->usable())
        return false;
    std::vector<KeyCode> chord{m_x->codeOf(XK_Control_L)};
    if (shortcut == PasteShortcut::terminal)
        chord.push_back(m_x->codeOf(XK_Shift_L));
    chord.push_back(m_x->codeOf(XK_v));
    for (KeyCode code : chord) {
        if (code == 0)
            return false;
    }
    bool posted = true;
    for (KeyCode code : chord)
        posted = m_x->press(code, true) && posted;
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        posted = m_x->press(*it, false) && posted;
    XSync(m_x->display, False);
    return posted;
}

bool XTestKeySynthesizer::typeText(std::u16string_view units)
{
    if (!m_x->usable())
        return false;
    std::vector<KeySym> keysyms;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            unit = 0x10000 + ((unit - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        }
        keysyms.push_back(keysymOf(unit));
    }
    // Map every character of the chunk first, so the client learns the new
    // map once before the keys arrive.
    std::vector<KeyCode> codes;
    for (KeySym keysym : keysyms) {
        KeyCode code = 0;
        if (keysym == XK_Return || keysym == XK_Tab)
            code = m_x->codeOf(keysym);
        if (code == 0)
            code = m_x->codeForTyping(keysym);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    XSync(m_x->display, False);
    bool posted = true;
    for (KeyCode code : codes)
        posted = m_x->press(code, true) && m_x->press(code, false) && posted;
    XSync(m_x->display, False);
    return posted;
}

} // namespace quillo::platform
