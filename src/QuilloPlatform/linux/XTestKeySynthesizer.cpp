/*
 * Posts key events to the X server through XTEST: a modifier's release, a paste chord or a whole
 * text. One display connection serves the object's lifetime, and posting or querying keys needs
 * both XTEST and XKB on it. Pasting and typing first let go of held modifiers and then read the
 * keymap afresh, because the layout may have changed since the last call. Typing runs a plan that
 * can put symbols on spare keycodes; the pool records those codes between calls, and they stay
 * mapped on the server until a plan changes them or they are cleared.
 */
#include "quillo/platform/XTestKeySynthesizer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <vector>

#include "XkbTypingKeymap.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::platform {

namespace {

// The command keys stand for the Super keys here.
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

std::vector<KeySymbol> keysymsOf(std::u16string_view units)
{
    std::vector<KeySymbol> keysyms;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // Joins a surrogate pair: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. A lone
        // surrogate is passed on unchanged.
        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00
            && units[i + 1] < 0xe000) {
            unit = 0x10000 + ((unit - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        }
        // A CR LF pair is one line break.
        if (unit == U'\r' && i + 1 < units.size() && units[i + 1] == u'\n')
            continue;
        keysyms.push_back(keysymForCodePoint(unit));
    }
    return keysyms;
}

} // namespace

// Keyboard mappings belong to the server, not to this client, so the pool has to match what was
// really mapped there. Otherwise codes would stay changed for other programs too.
struct XTestKeySynthesizer::Connection {
    Display *display = nullptr;
    bool hasXTest = false;
    bool hasXkb = false;
    SparePool pool;

    Connection()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
        // The version numbers go in as well as out: the library checks the server against those
        // passed in.
        int opcode = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
        hasXkb = XkbQueryExtension(display, &opcode, &event, &error, &xkbMajor, &xkbMinor);
    }

    ~Connection()
    {
        if (!display)
            return;
        // Must come before the display is closed, as the plan's requests need it. Closing sends
        // whatever is still buffered.
        run(planClearing(pool));
        XCloseDisplay(display);
    }

    bool usable() const { return display && hasXTest && hasXkb; }

    KeyCode codeOf(KeySym keysym) const { return XKeysymToKeycode(display, keysym); }

    // Keycode 0 means that no key was found and fails without a request. True means only that the
    // event was handed to Xlib.
    bool press(KeyCode code, bool down)
    {
        return code != 0 && XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }

    // Slots without a symbol are left out, since nothing is mapped on them.
    std::set<KeyCodeValue> ownCodes() const
    {
        std::set<KeyCodeValue> codes;
        for (const auto &slot : pool.slots)
            if (slot.symbol)
                codes.insert(slot.keycode);
        return codes;
    }

    std::optional<TypingKeymap> keymap()
    {
        std::map<KeyCodeValue, KeySymbol> current;
        // The codes are taken from the pool as it was before this read, so that our own mappings
        // count as spare and not as part of the layout. If the read fails, the pool stays as it
        // was.
        auto read = readTypingKeymap(display, ownCodes(), current);
        if (read)
            pool = SparePool::reconcile(pool, read->spareCodes, current);
        return read;
    }

    // Lets go of every modifier key that is down, the user's included.
    void releaseHeldModifiers()
    {
        XModifierKeymap *modifiers = XGetModifierMapping(display);
        if (!modifiers)
            return;
        char keys[32] = {};
        XQueryKeymap(display, keys);
        // The map is eight rows, one for each modifier, of max_keypermod codes, with 0 in unused
        // places. The key state is one bit for each code: code 50 is byte 6, bit 2.
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[i];
            if (code != 0 && ((keys[code / 8] >> (code % 8)) & 1))
                press(code, false);
        }
        XFreeModifiermap(modifiers);
    }

    // A failed press makes the result false but does not stop the plan, so later steps still run
    // and held modifiers are still released. Without a keymap, keys are pressed with no modifiers.
    bool run(const TypingPlan &plan, const TypingKeymap *keymap = nullptr)
    {
        bool posted = true;
        for (const auto &step : plan.steps) {
            std::visit(Overloaded{
                           [&](const typing::MapSpare &map) {
                               // The symbol fills both the plain and the shifted level; given only
                               // once, a letter could come out in upper case under Shift. No
                               // symbol writes NoSymbol, which empties the code.
                               KeySym both[2] = {map.symbol.value_or(NoSymbol), map.symbol.value_or(NoSymbol)};
                               XChangeKeyboardMapping(display, map.keycode, 2, both, 1);
                           },
                           [&](const typing::Press &key) {
                               // Modifiers go down before the key and come up after it in reverse
                               // order. Calling press() before "&& posted" keeps an earlier
                               // failure from skipping a release.
                               std::vector<KeyCode> held;
                               if (keymap)
                                   for (const auto &[bit, code] : keymap->modifierKeys)
                                       if (key.modifiers & bit)
                                           held.push_back(code);
                               for (KeyCode code : held)
                                   posted = press(code, true) && posted;
                               posted = press(key.keycode, true) && press(key.keycode, false) && posted;
                               for (auto it = held.rbegin(); it != held.rend(); ++it)
                                   posted = press(*it, false) && posted;
                           },
                           [&](const typing::Sync &) { XSync(display, False); },
                       },
                       step);
        }
        return posted;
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
    // Xlib buffers events; the sync sends them and waits until the server has processed them.
    XSync(m_x->display, False);
    return posted;
}

bool XTestKeySynthesizer::postPaste(PasteShortcut shortcut)
{
    if (!m_x->usable())
        return false;
    m_x->releaseHeldModifiers();
    auto keymap = m_x->keymap();
    if (!keymap)
        return false;
    // The key that types "v" in the active layout, else wherever the map has one.
    KeyStroke v{m_x->codeOf(XK_v), 0};
    // The stroke read from the keymap is preferred because it also knows the modifiers "v" needs;
    // the fallback assumes none.
    if (auto found = keymap->strokes.find(XK_v); found != keymap->strokes.end())
        v = found->second;
    std::vector<KeyCode> chord{m_x->codeOf(XK_Control_L)};
    // Shift is added at most once: the loop below skips its bit. A terminal paste with a plain "v"
    // gives Control, Shift, v.
    if (shortcut == PasteShortcut::terminal || (v.modifiers & ShiftMask))
        chord.push_back(m_x->codeOf(XK_Shift_L));
    for (const auto &[bit, code] : keymap->modifierKeys)
        if ((v.modifiers & bit) && bit != ShiftMask)
            chord.push_back(code);
    chord.push_back(v.keycode);
    // Checked before the first press, so a missing key cannot leave half a chord held down.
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
    m_x->releaseHeldModifiers();
    auto keymap = m_x->keymap();
    if (!keymap)
        return false;
    TypingPlan plan = planTyping(*keymap, m_x->pool, keysymsOf(units));
    // The plan carries the pool as it will be once its steps have run; the next keymap() call
    // starts from it.
    m_x->pool = plan.pool;
    const bool posted = m_x->run(plan, &*keymap);
    // An incomplete plan is still run, so false can also mean that part of the text was typed.
    return posted && plan.complete;
}

void XTestKeySynthesizer::clearSpareCodes()
{
    // Only the display is needed, not XTEST: changing the mapping is a core X request.
    if (!m_x->display)
        return;
    TypingPlan plan = planClearing(m_x->pool);
    m_x->pool = plan.pool;
    m_x->run(plan);
}

} // namespace quillo::platform
