/*
 * Watches the keyboard and mouse of a whole X display through XInput 2 raw events and feeds them
 * to the base class as tap events. Starting opens a private connection, maps this keyboard's
 * keycodes to stored key codes and modifier masks, selects the raw events and notes which
 * modifiers are already down. From then on a socket notifier calls readEvents, which updates the
 * held modifiers and passes each translated event to handleEvent. A start that cannot work reports
 * its reason through markFailed and leaves no connection behind.
 */
#include "quillo/platform/X11ModifierHoldEventTap.h"

#include <QObject>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <utility>
#include <variant>
#include <vector>

#include "quillo/bridge/Overloaded.h"
#include "quillo/platform/WaylandSession.h"
#include "quillo/platform/X11KeyMap.h"

namespace quillo::platform {
namespace {

constexpr int kKeycodes = 256;
// A busy X server refuses a share of quick successive connections.
constexpr int kOpenAttempts = 3;

struct CloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// Without a name, Xlib takes the display from the DISPLAY variable. Null after the last refused
// attempt.
DisplayHandle openDisplay(const std::optional<std::string> &name)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
        if (Display *display = XOpenDisplay(name ? name->c_str() : nullptr))
            return DisplayHandle(display);
    return nullptr;
}

std::string missingDisplayReason()
{
    return "No X11 display: run Quillo in an X11 session and relaunch.";
}

// The stored key code the trigger watches on the keyboard, if it is a key.
std::optional<std::int64_t> triggerKeyCode(const ModifierHoldHotkey::Trigger &trigger)
{
    using Hotkey = ModifierHoldHotkey;
    // A mouse button gives none, which start takes to mean that the keyboard need not be checked.
    return std::visit(Overloaded{
                          [](const Hotkey::Modifier &m) -> std::optional<std::int64_t> { return m.keyCode; },
                          [](const Hotkey::FKey &f) -> std::optional<std::int64_t> { return f.keyCode; },
                          [](const Hotkey::CapsLock &c) -> std::optional<std::int64_t> { return c.keyCode; },
                          [](const Hotkey::FnGlobe &f) -> std::optional<std::int64_t> { return f.keyCode; },
                          [](const Hotkey::MouseButton &) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      trigger);
}

} // namespace

// Everything tied to one start. Members are destroyed in reverse order, so the notifier goes
// before the display whose socket it watches; keep the display declared first.
struct X11ModifierHoldEventTap::Connection {
    DisplayHandle display;
    int opcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    // By X keycode: the stored key code (-1 for keys outside the table) and
    // the modifier mask the key sets while held.
    std::array<std::int64_t, kKeycodes> keyCodes{};
    std::array<std::uint64_t, kKeycodes> modifiers{};
    // The keycodes that carry a modifier, and which of them are held.
    std::vector<int> modifierKeycodes;
    std::bitset<kKeycodes> held;

    // Rebuilt from the held keys each time. If two keys carry the same mask, releasing one leaves
    // the mask set while the other is still down, which clearing bits in a running value would get
    // wrong.
    std::uint64_t flags() const
    {
        std::uint64_t result = 0;
        for (int keycode : modifierKeycodes)
            if (held.test(static_cast<std::size_t>(keycode)))
                result |= modifiers[static_cast<std::size_t>(keycode)];
        return result;
    }
};

X11ModifierHoldEventTap::X11ModifierHoldEventTap(ModifierHoldHotkey hotkey, core::Logger &logger, Callback onDown,
                                                 Callback onUp, std::optional<std::string> displayName)
    : ModifierHoldEventTap(std::move(hotkey), logger, std::move(onDown), std::move(onUp)),
      m_displayName(std::move(displayName))
{
}

X11ModifierHoldEventTap::~X11ModifierHoldEventTap() { stop(); }

void X11ModifierHoldEventTap::start()
{
    // A restart begins without the old connection and its held keys.
    stop();
    if (std::holds_alternative<ModifierHoldHotkey::FnGlobe>(hotkey().trigger)) {
        markFailed("Fn/Globe has no X11 key: choose another hotkey.");
        return;
    }
    // A display named by the caller is tried even in a Wayland session.
    if (!m_displayName && WaylandSession::isWayland()) {
        markFailed(std::string(WaylandSession::kNeedsX11Message) + " Log in to an X11 session and relaunch.");
        return;
    }
    // Kept local until all checks have passed, so each early return below closes the display by
    // itself.
    auto connection = std::make_unique<Connection>();
    connection->display = openDisplay(m_displayName);
    Display *display = connection->display.get();
    if (!display) {
        markFailed(missingDisplayReason());
        return;
    }
    int eventBase = 0, errorBase = 0;
    int major = 2, minor = 2;
    // The version goes in as the one this client speaks and comes back as the one the server
    // supports. The query must precede the other XInput 2 requests.
    if (!XQueryExtension(display, "XInputExtension", &connection->opcode, &eventBase, &errorBase) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        markFailed("The X server lacks XInput 2: use an X server with XInput 2 and relaunch.");
        return;
    }

    // This keyboard's keycodes of the table's keys, by each keycode's first keysym.
    connection->keyCodes.fill(-1);
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    // Keeps every keycode a valid index into the 256-entry tables.
    maxKeycode = std::min(maxKeycode, kKeycodes - 1);
    int keysymsPerKeycode = 0;
    KeySym *keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                          &keysymsPerKeycode);
    const auto watchedKey = triggerKeyCode(hotkey().trigger);
    // True from the outset when no key is watched. For a key trigger it stays false if the mapping
    // cannot be read, and the start fails.
    bool keyboardHasTrigger = !watchedKey;
    if (keysyms) {
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            // The mapping is one flat array with a fixed number of keysyms per keycode. With 8 as
            // the lowest keycode and 7 keysyms each, keycode 10 starts at index 14.
            const KeySym keysym = keysyms[(keycode - minKeycode) * keysymsPerKeycode];
            const auto binding = x11BindingForKeysym(static_cast<std::uint32_t>(keysym));
            if (!binding)
                continue;
            const auto index = static_cast<std::size_t>(keycode);
            connection->keyCodes[index] = binding->keyCode;
            connection->modifiers[index] = binding->modifier;
            if (binding->modifier != 0)
                connection->modifierKeycodes.push_back(keycode);
            if (watchedKey && binding->keyCode == *watchedKey)
                keyboardHasTrigger = true;
        }
        XFree(keysyms);
    }
    if (!keyboardHasTrigger) {
        markFailed("The keyboard has no " + hotkey().name + " key: choose another hotkey.");
        return;
    }

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> maskBits{};
    XISetMask(maskBits.data(), XI_RawKeyPress);
    XISetMask(maskBits.data(), XI_RawKeyRelease);
    XISetMask(maskBits.data(), XI_RawButtonPress);
    XISetMask(maskBits.data(), XI_RawButtonRelease);
    // Master devices only: also selecting the physical devices behind them would report a key
    // press more than once.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(maskBits.size()), maskBits.data()};
    // Raw events can be selected only on a root window.
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);

    // Modifiers held at start count towards the flags, as they would on the
    // next event of a tap that had seen them go down.
    std::array<char, 32> keymap{};
    // Asked for after the selection, so a modifier that changes after this snapshot still arrives
    // as an event.
    XQueryKeymap(display, keymap.data());
    // The keymap has one bit per keycode: keycode 50 is bit 2 of byte 6.
    for (int keycode : connection->modifierKeycodes)
        if (keymap[static_cast<std::size_t>(keycode / 8)] & (1 << (keycode % 8)))
            connection->held.set(static_cast<std::size_t>(keycode));
    // The selection is in force once the server has answered.
    XSync(display, False);

    connection->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    // The notifier is also the context object, so the handler goes away with it when the
    // connection is dropped.
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                     [this] { readEvents(); });
    // Must come before the readEvents call below, which returns at once without a connection.
    m_connection = std::move(connection);
    markStarted();
    // XSync may already have read events into Xlib's queue, where the socket
    // notifier never sees them.
    readEvents();
}

// Can be called when nothing was started; start and the destructor both rely on it.
void X11ModifierHoldEventTap::stop()
{
    m_connection.reset();
    markStopped();
}

void X11ModifierHoldEventTap::readEvents()
{
    if (!m_connection)
        return;
    Connection &c = *m_connection;
    Display *display = c.display.get();
    // Drains the queue fully, because events Xlib has already taken off the socket would not wake
    // the notifier again.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        // XGetEventData comes last, so an event skipped here has no data to free; one that passes
        // must be freed.
        if (cookie->type != GenericEvent || cookie->extension != c.opcode || !XGetEventData(display, cookie))
            continue;
        // This points into the cookie's data, so the needed fields are copied out before
        // XFreeEventData releases it.
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const int evtype = cookie->evtype;
        const int detail = raw->detail;
        // The server's own time of the event, in milliseconds.
        const auto time = static_cast<std::uint64_t>(raw->time);
        XFreeEventData(display, cookie);

        if (evtype == XI_RawKeyPress || evtype == XI_RawKeyRelease) {
            // The value indexes the keycode tables.
            if (detail < 0 || detail >= kKeycodes)
                continue;
            const auto index = static_cast<std::size_t>(detail);
            const bool press = evtype == XI_RawKeyPress;
            if (c.modifiers[index] != 0) {
                // Updated before flags is called, so a modifier's press already includes its own
                // mask and its release no longer does. Both go out as flagsChanged; the flags tell
                // them apart.
                c.held.set(index, press);
                handleEvent({TapEventType::flagsChanged, c.keyCodes[index], -1, c.flags()}, time);
            } else {
                // Keys outside the table are passed on too, with key code -1.
                handleEvent({press ? TapEventType::keyDown : TapEventType::keyUp, c.keyCodes[index], -1, c.flags()},
                            time);
            }
        } else if (evtype == XI_RawButtonPress || evtype == XI_RawButtonRelease) {
            // Buttons for which the mapping gives no number are dropped. The rest carry the held
            // modifiers and -1 in place of a key code.
            if (const auto button = buttonNumberForX11Button(static_cast<unsigned>(detail)))
                handleEvent({evtype == XI_RawButtonPress ? TapEventType::otherMouseDown : TapEventType::otherMouseUp,
                             -1, *button, c.flags()},
                            time);
        }
    }
}

} // namespace quillo::platform
