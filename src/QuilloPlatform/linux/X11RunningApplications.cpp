/*
 * Finds the application behind a process or the active window, and asks for a process's window to
 * be activated, by reading window properties over one X connection. The constructor connects and
 * looks up the atoms once; the public methods then make blocking property reads, so the answers
 * follow the current state of the desktop. Windows are matched to processes by their pid property
 * and named by the class part of WM_CLASS. Without a connection the lookups give nullopt and
 * activation gives false.
 */
#include "quillo/platform/X11RunningApplications.h"

#include "XcbReply.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillo::platform {
namespace {

// Upper bound of the managed-window list read at once.
constexpr std::uint32_t kMaxClientWords = 16384;

} // namespace

// The connection stays null when no server or screen could be reached, and the other fields have
// meaning only once it is set. An atom left at XCB_NONE makes cardinals() answer nullopt without
// asking the server.
struct X11RunningApplications::Connection {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    xcb_atom_t clientList = XCB_NONE;
    xcb_atom_t clientListStacking = XCB_NONE;
    xcb_atom_t wmPid = XCB_NONE;

    xcb_atom_t atom(const char *name) const
    {
        // The 0 lets the server create a name nobody has used yet, so a valid atom does not prove
        // that the window manager supports the property.
        auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The 32-bit items of a property, or none when it is absent or of
    // another type.
    std::optional<std::vector<std::uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                                        std::uint32_t maxWords) const
    {
        if (property == XCB_NONE)
            return std::nullopt;
        // The limit counts 4-byte units: 1 is enough for a single pid or window, 16384 reads up to
        // 64 KiB. A longer property is cut there, not refused.
        auto cookie = xcb_get_property(connection, 0, window, property, type, 0, maxWords);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        // An absent property still yields a reply, with type None and format 0, so a null check
        // alone would not catch it.
        if (!reply || reply->type != type || reply->format != 32)
            return std::nullopt;
        // The length is in bytes: 12 bytes are 3 items.
        const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
        const auto *items = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
        // The items are copied because the reply's memory is freed on return.
        return std::vector<std::uint32_t>(items, items + count);
    }

    // A missing or zero pid becomes nullopt, which never compares equal to a number. Windows
    // without a pid therefore match no process, not even when 0 is asked for.
    std::optional<std::int32_t> pidOf(xcb_window_t window) const
    {
        auto pid = cardinals(window, wmPid, XCB_ATOM_CARDINAL, 1);
        if (!pid || pid->empty() || (*pid)[0] == 0)
            return std::nullopt;
        return static_cast<std::int32_t>((*pid)[0]);
    }

    // The class part of WM_CLASS: two NUL-terminated strings, instance then class.
    std::optional<std::string> classOf(xcb_window_t window) const
    {
        auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
            return std::nullopt;
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        // The explicit length keeps the embedded NULs. For "xterm\0XTerm\0" that is 12 bytes: the
        // split is at 5, the rest is "XTerm\0", and cutting at its NUL leaves "XTerm".
        std::string value(static_cast<const char *>(xcb_get_property_value(reply.get())), length);
        const auto split = value.find('\0');
        if (split == std::string::npos)
            return std::nullopt;
        std::string className = value.substr(split + 1);
        if (const auto end = className.find('\0'); end != std::string::npos)
            className.resize(end);
        if (className.empty())
            return std::nullopt;
        return className;
    }

    std::optional<xcb_window_t> active() const
    {
        auto window = cardinals(root, activeWindow, XCB_ATOM_WINDOW, 1);
        // A window manager may store None here while no window is active.
        if (!window || window->empty() || (*window)[0] == XCB_NONE)
            return std::nullopt;
        return (*window)[0];
    }
};

X11RunningApplications::X11RunningApplications() : m_x(std::make_unique<Connection>())
{
    int screenNumber = 0;
    xcb_connection_t *connection = nullptr;
    // A busy X server refuses a share of quick successive connections.
    for (int attempt = 0; attempt < 3 && !connection; ++attempt) {
        connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect returns an object even on failure, so the error has to be queried, and the
        // failed object still has to be disconnected to free it.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }
    if (!connection)
        return;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display name, so ":0.1" steps once. If the server has fewer
    // screens, rem reaches 0 and screens.data must not be read.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Set before the atoms are looked up, since atom() uses this member.
    m_x->connection = connection;
    m_x->root = screens.data->root;
    m_x->activeWindow = m_x->atom("_NET_ACTIVE_WINDOW");
    m_x->clientList = m_x->atom("_NET_CLIENT_LIST");
    m_x->clientListStacking = m_x->atom("_NET_CLIENT_LIST_STACKING");
    m_x->wmPid = m_x->atom("_NET_WM_PID");
}

X11RunningApplications::~X11RunningApplications()
{
    if (m_x->connection)
        xcb_disconnect(m_x->connection);
}

bool X11RunningApplications::hasDisplay() const { return m_x->connection != nullptr; }

std::optional<std::string> X11RunningApplications::applicationIdentifier(std::int32_t pid)
{
    if (!hasDisplay())
        return std::nullopt;
    // The client list comes first: without it the lookup ends here, even if an active window
    // exists. An active window of this process that has no class falls through to the loop below.
    auto clients = m_x->cardinals(m_x->root, m_x->clientList, XCB_ATOM_WINDOW, kMaxClientWords);
    if (!clients)
        return std::nullopt;
    // The active window first: a process with several windows is named as the
    // user sees it.
    if (auto active = m_x->active(); active && m_x->pidOf(*active) == pid)
        if (auto name = m_x->classOf(*active))
            return name;
    for (xcb_window_t window : *clients) {
        if (m_x->pidOf(window) != pid)
            continue;
        if (auto name = m_x->classOf(window))
            return name;
    }
    return std::nullopt;
}

std::optional<std::string> X11RunningApplications::frontmostApplicationIdentifier()
{
    if (!hasDisplay())
        return std::nullopt;
    auto active = m_x->active();
    if (!active)
        return std::nullopt;
    // No pid is needed here, so an active window without a pid property can still be named.
    return m_x->classOf(*active);
}

std::optional<std::int32_t> X11RunningApplications::frontmostProcessId()
{
    if (!hasDisplay())
        return std::nullopt;
    auto active = m_x->active();
    if (!active)
        return std::nullopt;
    return m_x->pidOf(*active);
}

// True means that the request was sent, not that the window came to the front; the window manager
// decides that.
bool X11RunningApplications::activateApplication(std::int32_t pid)
{
    if (!hasDisplay() || m_x->activeWindow == XCB_NONE)
        return false;
    // Bottom to top: the last window of the process is its topmost one.
    auto clients = m_x->cardinals(m_x->root, m_x->clientListStacking, XCB_ATOM_WINDOW, kMaxClientWords);
    if (!clients)
        clients = m_x->cardinals(m_x->root, m_x->clientList, XCB_ATOM_WINDOW, kMaxClientWords);
    if (!clients)
        return false;
    std::optional<xcb_window_t> target;
    // Later matches overwrite earlier ones. With pids 10, 20, 10 from bottom to top, asking for 10
    // picks the third window.
    for (xcb_window_t window : *clients)
        if (m_x->pidOf(window) == pid)
            target = window;
    if (!target)
        return false;

    // An EWMH activation request: source 2 (on the user's behalf), no time stamp.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *target;
    message.type = m_x->activeWindow;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;
    // The event goes to the root window with the substructure masks because that is where the
    // window manager listens for such requests.
    xcb_send_event(m_x->connection, 0, m_x->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    // xcb buffers requests, so without the flush this one could wait until some later call.
    xcb_flush(m_x->connection);
    return true;
}

} // namespace quillo::platform
