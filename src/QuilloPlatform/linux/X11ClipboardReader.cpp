#include "X11ClipboardReader.h"
#include "XcbReply.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace quillo::platform {
namespace {

constexpr int kProperties = 32;

} // namespace

struct X11ClipboardReader::Connection {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t utf8 = XCB_NONE;
    // The properties the answers land in, taken in turn and interned once
    // (the server keeps an atom for its whole life).
    std::vector<xcb_atom_t> properties;
    std::size_t nextProperty = 0;

    xcb_atom_t atom(const std::string &name) const
    {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    std::string nameOf(xcb_atom_t atom) const
    {
        XcbReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
        if (!reply)
            return {};
        return std::string(xcb_get_atom_name_name(reply.get()),
                           static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }

    // Asks the owner to put `target` into a property of its own on the
    // window and waits for its notice until `deadline`. The property, or
    // none: refused, or no answer in time (`late`).
    std::optional<xcb_atom_t> convert(xcb_atom_t target, std::chrono::steady_clock::time_point deadline,
                                      bool &late)
    {
        late = false;
        // A property per request, in turn: a late answer to a request that was
        // given up does not land where the next ones are read.
        const xcb_atom_t property = properties[nextProperty++ % properties.size()];
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                XcbReply<xcb_generic_event_t> owned(event);
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    continue;
                auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
                if (notify->requestor != window || notify->target != target || notify->selection != clipboard
                    || (notify->property != XCB_NONE && notify->property != property))
                    continue; // an answer to another request
                if (notify->property == XCB_NONE)
                    return std::nullopt;
                return notify->property;
            }
            if (xcb_connection_has_error(connection))
                return std::nullopt;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                late = true;
                return std::nullopt;
            }
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            (void)poll(&descriptor, 1, static_cast<int>(left.count()));
        }
    }

    // The property's bytes, deleted after the read; none when they come in
    // pieces or pass `maxBytes`.
    std::optional<std::string> take(xcb_atom_t property, std::int64_t maxBytes) const
    {
        const auto words = static_cast<std::uint32_t>(std::max<std::int64_t>(0, maxBytes / 4 + 1));
        auto cookie = xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        if (!reply || reply->type == incr || reply->bytes_after > 0)
            return std::nullopt;
        const auto length = static_cast<std::int64_t>(xcb_get_property_value_length(reply.get()));
        if (length > maxBytes)
            return std::nullopt;
        return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(length));
    }
};

X11ClipboardReader::X11ClipboardReader() : m_x(std::make_unique<Connection>())
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_x->connection = connection;
    m_x->window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_x->window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_x->clipboard = m_x->atom("CLIPBOARD");
    m_x->targets = m_x->atom("TARGETS");
    m_x->incr = m_x->atom("INCR");
    m_x->utf8 = m_x->atom("UTF8_STRING");
    for (int i = 0; i < kProperties; ++i)
        m_x->properties.push_back(m_x->atom("QUILLO_CLIPBOARD_" + std::to_string(i)));
}

X11ClipboardReader::~X11ClipboardReader()
{
    if (m_x->connection)
        xcb_disconnect(m_x->connection);
}

bool X11ClipboardReader::isConnected() const { return m_x->connection != nullptr; }

X11ClipboardReader::Read X11ClipboardReader::read(const std::function<bool(const std::string &)> &keep,
                                                  std::int64_t maxBytes,
                                                  std::chrono::steady_clock::time_point deadline)
{
    Read result;
    if (!m_x->connection)
        return result;
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_x->connection, xcb_get_selection_owner(m_x->connection, m_x->clipboard), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return result;
    result.ownerFound = true;

    bool late = false;
    auto listed = m_x->convert(m_x->targets, deadline, late);
    if (!listed) {
        if (late)
            result.skipped.push_back("TARGETS"); // not even the list of types came in time
        return result;
    }
    auto atoms = m_x->take(*listed, 4 * 4096);
    if (!atoms)
        return result;

    // Each kept MIME name once, from the first target that gives it.
    std::map<std::string, xcb_atom_t> wanted;
    std::vector<std::string> order;
    const auto count = atoms->size() / sizeof(xcb_atom_t);
    for (std::size_t i = 0; i < count; ++i) {
        xcb_atom_t target = XCB_NONE;
        std::memcpy(&target, atoms->data() + i * sizeof(xcb_atom_t), sizeof target);
        // UTF8_STRING is the text in UTF-8, whatever encoding a plain
        // "text/plain" target of the same owner uses.
        const bool utf8 = target == m_x->utf8;
        const std::string name = utf8 ? std::string("text/plain") : m_x->nameOf(target);
        if (name.empty() || !keep(name))
            continue;
        if (!wanted.contains(name))
            order.push_back(name);
        else if (!utf8)
            continue;
        wanted[name] = target;
    }

    std::int64_t kept = 0;
    for (const std::string &name : order) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.skipped.push_back(name);
            continue;
        }
        auto property = m_x->convert(wanted[name], deadline, late);
        if (!property) {
            if (late)
                result.skipped.push_back(name);
            continue; // refused by the owner: nothing to keep
        }
        auto bytes = m_x->take(*property, maxBytes - kept);
        if (!bytes) {
            result.skipped.push_back(name);
            continue;
        }
        if (bytes->empty())
            continue;
        kept += static_cast<std::int64_t>(bytes->size());
        result.item[name] = std::move(*bytes);
    }
    return result;
}

} // namespace quillo::platform
