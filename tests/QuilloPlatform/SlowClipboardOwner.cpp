/*
 * Claims the X clipboard with an input-only window, then answers other clients' conversion
 * requests from a background thread. The constructor does the setup on the caller's thread: it
 * connects, turns the offered names into atoms, claims the selection and starts the thread last.
 * The atom tables are not written after that, so both threads can do without a lock. The
 * destructor wakes the thread through a pipe and joins it before it closes the descriptors and the
 * connection the thread was using.
 */
#include "SlowClipboardOwner.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quillo::platform::textfieldprobe {
namespace {

xcb_atom_t atomOf(xcb_connection_t *connection, const std::string &name)
{
    // The 0 asks the server to create the atom if no client has used the name yet; a failed
    // request ends as XCB_NONE.
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

} // namespace

struct SlowClipboardOwner::State {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    std::map<xcb_atom_t, std::string> answered;
    std::vector<xcb_atom_t> inPieces;
    // What a TARGETS request is answered with. An atom that is here but in neither table above is
    // one to keep silent about.
    std::vector<xcb_atom_t> all;
    // serve() polls the read end and the destructor writes to the other; -1 means never opened, so
    // there is nothing to close.
    int wake[2] = {-1, -1};
    bool owner = false;
    std::thread thread;

    void answer(const xcb_selection_request_event_t &request)
    {
        // Older clients may leave the property empty; the convention is then to use the target's
        // own atom as the property.
        xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == targets) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(all.size()), all.data());
        } else if (auto found = answered.find(request.target); found != answered.end()) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                static_cast<std::uint32_t>(found->second.size()), found->second.data());
        } else if (std::find(inPieces.begin(), inPieces.end(), request.target) != inPieces.end()) {
            // The type INCR announces a transfer in chunks, and its value is a lower bound on the
            // size, here 1048576 bytes.
            const std::uint32_t size = 1 << 20;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
        } else if (std::find(all.begin(), all.end(), request.target) != all.end()) {
            return; // offered, never answered
        } else {
            // A notification with no property is how a selection owner refuses a target.
            property = XCB_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
        // Without the flush the reply could stay in xcb's buffer while the thread sleeps in poll.
        xcb_flush(connection);
    }

    void serve()
    {
        for (;;) {
            pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Events xcb has already queued no longer make the socket readable, so the queue is
            // emptied before each sleep.
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
                std::free(event);
            }
            // A broken connection would make poll return at once, over and over.
            if (xcb_connection_has_error(connection))
                return;
            (void)poll(descriptors, 2, -1);
            if (descriptors[1].revents != 0)
                return;
        }
    }
};

SlowClipboardOwner::SlowClipboardOwner(Offer offer) : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.connection = xcb_connect(nullptr, nullptr);
    // Leaves `owner` false and the thread unstarted, which the destructor allows for.
    if (xcb_connection_has_error(s.connection) || pipe(s.wake) != 0)
        return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(s.connection)).data;
    s.window = xcb_generate_id(s.connection);
    xcb_create_window(s.connection, XCB_COPY_FROM_PARENT, s.window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    s.clipboard = atomOf(s.connection, "CLIPBOARD");
    s.targets = atomOf(s.connection, "TARGETS");
    s.incr = atomOf(s.connection, "INCR");
    s.all.push_back(s.targets);
    for (const auto &[name, bytes] : offer.answered) {
        const xcb_atom_t atom = atomOf(s.connection, name);
        s.answered[atom] = bytes;
        s.all.push_back(atom);
    }
    for (const auto &name : offer.inPieces) {
        s.inPieces.push_back(atomOf(s.connection, name));
        s.all.push_back(s.inPieces.back());
    }
    for (const auto &name : offer.unanswered)
        s.all.push_back(atomOf(s.connection, name));
    xcb_set_selection_owner(s.connection, s.window, s.clipboard, XCB_CURRENT_TIME);
    // Claiming a selection brings no reply, so the server is asked who holds it now.
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(s.connection, xcb_get_selection_owner(s.connection, s.clipboard), nullptr);
    s.owner = owner && owner->owner == s.window;
    std::free(owner);
    s.thread = std::thread([&s] { s.serve(); });
}

SlowClipboardOwner::~SlowClipboardOwner()
{
    State &s = *m_state;
    if (s.thread.joinable()) {
        (void)write(s.wake[1], "x", 1);
        s.thread.join();
    }
    for (int fd : s.wake)
        if (fd >= 0)
            close(fd);
    if (s.connection)
        xcb_disconnect(s.connection);
}

bool SlowClipboardOwner::owns() const { return m_state->owner; }

} // namespace quillo::platform::textfieldprobe
