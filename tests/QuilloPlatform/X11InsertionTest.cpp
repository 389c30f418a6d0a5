// The insertion strategies against a real Qt text field in another process:
// the clipboard paste with its restore, typing through XTest, the
// accessibility write, and verification across a focus move. Runs inside
// with-accessibility-bus.sh under an X server; skips elsewhere.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <QAbstractNativeEventFilter>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "quillo/async/Clock.h"
#include "quillo/async/MainThread.h"
#include "quillo/platform/AXInserter.h"
#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/KeyboardInserter.h"
#include "quillo/platform/PasteboardInserter.h"
#include "quillo/platform/QtPasteboard.h"
#include "quillo/platform/X11RunningApplications.h"
#include "quillo/platform/XTestKeySynthesizer.h"
#include "SlowClipboardOwner.h"
#include "TextFieldProbeSupport.h"

using namespace quillo;
using namespace quillo::platform;
using namespace std::chrono_literals;
using textfieldprobe::waitUntil;

namespace {

// Four bytes in UTF-8 but two UTF-16 units, so a mix-up between bytes, units and characters shows
// in the results.
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Counts the requests for the clipboard's data (not its list of types) that
// reach this process, the owner, from the window that pastes.
class ClipboardRequestWatch final : public QAbstractNativeEventFilter {
public:
    ClipboardRequestWatch()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *connection = x11->connection();
        auto cookie = xcb_intern_atom(connection, 0, 7, "TARGETS");
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        // If the atom cannot be had, XCB_NONE matches no real target and requests for the type
        // list are counted as well.
        m_targets = reply ? reply->atom : XCB_NONE;
        // Replies from xcb are allocated with malloc and belong to the caller.
        std::free(reply);
        qGuiApp->installNativeEventFilter(this);
    }
    ~ClipboardRequestWatch() override { qGuiApp->removeNativeEventFilter(this); }

    // Returning false in every case leaves the event to Qt, which still has to answer the request.
    // The 0x7f mask removes the bit that marks events sent by another client, so both kinds
    // compare equal.
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST &&
            reinterpret_cast<xcb_selection_request_event_t *>(event)->target != m_targets)
            ++dataRequests;
        return false;
    }

    int dataRequests = 0;

private:
    xcb_atom_t m_targets = XCB_NONE;
};

class X11InsertionTest : public ::testing::Test {
protected:
    // A missing environment skips the test, but once it is there, a failed step is a failure. A
    // fatal failure here also keeps the test body from running, so the bodies can use m_field
    // unchecked.
    void SetUp() override
    {
        if (!std::getenv("QUILLO_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "no private accessibility bus (run through with-accessibility-bus.sh with at-spi2-core)";
        if (!std::getenv("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(AtspiAccessibility::connect());
        ASSERT_TRUE(m_keys.hasEventSource());
        m_window = textfieldprobe::startProbe(m_probe);
        ASSERT_NE(m_window, 0u) << "the text-field probe did not start";
        textfieldprobe::publishActiveWindow(m_window);
        // The other process reports its focus in its own time, so the lookup is repeated. Each try
        // stores its result in m_field, and the role check passes over any other element that has
        // the focus in the meantime.
        ASSERT_TRUE(waitUntil([&] {
            m_field = m_inspector.copyFocusedElementDeep();
            return m_field && m_inspector.copyStringAttribute(*m_field, ax::kRole) == "AXTextField";
        })) << "the text field never showed up as the focus";
    }

    // Gives the field a plain value with the caret at its end.
    void startWith(const std::string &value)
    {
        ASSERT_TRUE(m_inspector.setValue(*m_field, value));
        ASSERT_TRUE(waitUntil([&] { return fieldValue() == value; }));
        // The caret is counted in UTF-16 units, hence the detour through QString: "start " gives
        // 6, and an emoji would add 2 instead of its 4 bytes.
        const auto end = static_cast<std::int64_t>(QString::fromStdString(value).size());
        ASSERT_TRUE(m_inspector.setSelectedTextRange(*m_field, {end, 0}));
        ASSERT_TRUE(waitUntil([&] { return m_inspector.copySelectedTextRange(*m_field) == AXTextRange{end, 0}; }));
    }

    // This also runs after a skip or a failed SetUp, so either process may never have been
    // started.
    void TearDown() override
    {
        textfieldprobe::stopProbe(m_other);
        textfieldprobe::stopProbe(m_probe);
    }

    // An unreadable value becomes a text no test expects, so a wait goes on trying and a failure
    // message shows what happened.
    std::string fieldValue() { return m_inspector.copyValueString(*m_field).value_or("(none)"); }

    template <class T>
    T await(QCoro::Task<T> task)
    {
        return async::runToCompletion(std::move(task));
    }

    QProcess m_probe;
    QProcess m_other;
    std::uint32_t m_window = 0;
    std::optional<AXElement> m_field;
    // The order of these three matters: m_ax is built from m_applications and m_inspector from
    // m_ax, and members are constructed from top to bottom.
    X11RunningApplications m_applications;
    AtspiAccessibility m_ax{m_applications};
    AXInspector m_inspector{m_ax};
    XTestKeySynthesizer m_keys;
    // This is the real clock, so holds and grace times truly pass and the results are awaited with
    // waitUntil.
    async::Clock &m_clock = async::SystemClock::shared();
};

TEST_F(X11InsertionTest, PasteInsertsAndRestoresATwoTypeClipboard)
{
    // The clipboard takes ownership of this object in setMimeData, so the test does not delete it.
    auto *mine = new QMimeData;
    mine->setData(QStringLiteral("text/plain"), "plain words");
    mine->setData(QStringLiteral("text/html"), "<b>rich words</b>");
    QGuiApplication::clipboard()->setMimeData(mine);

    startWith("start ");
    QtPasteboard pasteboard;
    PasteboardRestoreCoordinator restore(m_clock);
    PasteboardInserter paster(pasteboard, m_keys, restore, m_clock);
    // The watch has to be in place before the paste, or an early request from the field would go
    // uncounted.
    ClipboardRequestWatch watch;
    auto result = await(paster.insertByPasteWithMetrics("pasted " + kEmoji, 2s));
    EXPECT_TRUE(result.ok);
    // The field reads the clipboard from this process while it pastes: serve
    // it before asking the field anything over the bus, which would wait on
    // the field while the field waits on this process.
    ASSERT_TRUE(waitUntil([&] { return watch.dataRequests > 0; })) << "the field never asked for the clipboard";
    // The count rises in the filter, before Qt has handled that request, so pending events get one
    // more pass before the first blocking question to the field.
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == "start pasted " + kEmoji; })) << fieldValue();

    // The coordinator holds its base snapshot while a restore is outstanding. Reading the
    // clipboard before it is gone could still find the pasted text.
    EXPECT_TRUE(waitUntil([&] { return !restore.baseSnapshot(); }));
    const QMimeData *back = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data(QStringLiteral("text/plain")), "plain words");
    EXPECT_EQ(back->data(QStringLiteral("text/html")), "<b>rich words</b>");
}

TEST_F(X11InsertionTest, PasteRestoresAnImageClipboard)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    auto *mine = new QMimeData;
    // The encoded bytes are stored as they are, not as an image object, so the last check can
    // compare them byte for byte without a second encoding.
    mine->setData(QStringLiteral("image/png"), png);
    QGuiApplication::clipboard()->setMimeData(mine);

    startWith("start ");
    QtPasteboard pasteboard;
    PasteboardRestoreCoordinator restore(m_clock);
    PasteboardInserter paster(pasteboard, m_keys, restore, m_clock);
    ClipboardRequestWatch watch;
    auto result = await(paster.insertByPasteWithMetrics("over a picture", 2s));
    EXPECT_TRUE(result.ok);
    // An empty list means the picture made it into the snapshot, so the restore has it to give
    // back.
    EXPECT_TRUE(result.metrics.snapshotSkippedTypes.empty());
    ASSERT_TRUE(waitUntil([&] { return watch.dataRequests > 0; })) << "the field never asked for the clipboard";
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == "start over a picture"; })) << fieldValue();

    EXPECT_TRUE(waitUntil([&] { return !restore.baseSnapshot(); }));
    const QMimeData *back = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data(QStringLiteral("image/png")), png);
}

// Another program owns the clipboard and answers only some of its types: the
// snapshot gives up on the silent one and the one sent in pieces, reports
// both, and the paste restores the rest.
TEST_F(X11InsertionTest, PasteOverASlowClipboardOwnerSkipsWhatItCannotReadAndRestoresTheRest)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(QColor(200, 10, 30));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // The first group comes with data. The other two only name a type, and both of these types
    // must end up among the skipped ones.
    textfieldprobe::SlowClipboardOwner owner({{{"UTF8_STRING", "kept words \xC3\xA9"}, {"image/png", png.toStdString()}},
                                              {"text/uri-list"},
                                              {"text/html"}});
    ASSERT_TRUE(owner.owns());
    // Qt learns of the new owner through an event. Until it has, it would take the clipboard for
    // its own and the snapshot would not ask the other owner.
    ASSERT_TRUE(waitUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));

    startWith("start ");
    QtPasteboard pasteboard;
    PasteboardRestoreCoordinator restore(m_clock);
    PasteboardInserter paster(pasteboard, m_keys, restore, m_clock);
    ClipboardRequestWatch watch;
    auto result = await(paster.insertByPasteWithMetrics("pasted", 2s));
    EXPECT_TRUE(result.ok);
    auto skipped = result.metrics.snapshotSkippedTypes;
    // Sorting keeps the order in which the types were given up out of the comparison.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"text/html", "text/uri-list"}));
    // The paste makes this process the clipboard's owner, so the field's request arrives here and
    // not at the slow owner.
    ASSERT_TRUE(waitUntil([&] { return watch.dataRequests > 0; })) << "the field never asked for the clipboard";
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == "start pasted"; })) << fieldValue();

    EXPECT_TRUE(waitUntil([&] { return !restore.baseSnapshot(); }));
    const QMimeData *back = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(back);
    // The owner offered this text as UTF8_STRING, and Qt presents that as text/plain.
    EXPECT_EQ(back->data(QStringLiteral("text/plain")), "kept words \xC3\xA9");
    EXPECT_EQ(back->data(QStringLiteral("image/png")), png);
    // A skipped type is left out altogether instead of coming back with empty data.
    EXPECT_FALSE(back->hasFormat(QStringLiteral("text/html")));
}

TEST_F(X11InsertionTest, TypingFortyFiveUnitsWithAnEmojiArrivesIntact)
{
    // 19 + 2 + 24 units: the emoji straddles the first chunk's end.
    const std::string text = "Typed by XTest here" + kEmoji + " and the rest, Gruesse!!";
    // Guards the unit arithmetic above against edits to the text. With 45 units and the emoji at
    // 19 and 20, the chunks are 19, 20 and 6.
    ASSERT_EQ(QString::fromStdString(text).size(), 45);
    startWith("start ");
    KeyboardInserter keyboard(m_keys, m_clock);
    EXPECT_TRUE(await(keyboard.tryInsert(text)));
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == "start " + text; })) << fieldValue();
}

TEST_F(X11InsertionTest, AccessibilityWriteInsertsAtTheSelection)
{
    // There is no startWith here: the expected text builds on the value and selection the probe
    // starts with.
    AXInserter inserter(m_inspector);
    EXPECT_TRUE(inserter.tryInsert("there"));
    EXPECT_TRUE(waitUntil([&] { return fieldValue() == kEmoji + " hello there"; })) << fieldValue();
}

TEST_F(X11InsertionTest, FocusMovingToAnotherProcessDuringVerificationIsUnverified)
{
    FocusGate gate(m_inspector, m_applications, m_clock);
    // Taken while the first probe is in front, so it is the state that verification later compares
    // with.
    auto before = gate.captureVerificationSnapshotMetrics(std::nullopt).snapshot;
    ASSERT_TRUE(before);
    const std::uint32_t other = textfieldprobe::startProbe(m_other);
    ASSERT_NE(other, 0u);
    textfieldprobe::publishActiveWindow(other);
    // Verification must not begin until the switch is visible, or its attempts could still look at
    // the first process.
    ASSERT_TRUE(waitUntil([&] { return m_applications.frontmostProcessId() == m_other.processId(); }));
    // Nothing was inserted, yet the answer must not be a failed insertion: with another process in
    // front, the original field can no longer be judged.
    auto verification = await(gate.verifyInsertionAppliedWithGraceMetrics("x", before, 60ms, 70ms, 8));
    EXPECT_EQ(verification.result, InsertionVerificationResult::unverified);
    ASSERT_FALSE(verification.attempts.empty());
    EXPECT_TRUE(verification.attempts.back().pidChanged);
}

TEST_F(X11InsertionTest, ActivationSendsTheWindowManagerARequestForTheProcesssWindow)
{
    // Stand in for the window manager: hear the requests sent to the root window.
    xcb_connection_t *wm = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(wm));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
    // Activation requests are sent to the root window for clients that select substructure events.
    // The notify mask can be shared, whereas the redirect mask is granted to one client at a time.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(wm, root, XCB_CW_EVENT_MASK, &mask);
    auto cookie = xcb_intern_atom(wm, 0, 18, "_NET_ACTIVE_WINDOW");
    xcb_intern_atom_reply_t *atomReply = xcb_intern_atom_reply(wm, cookie, nullptr);
    ASSERT_TRUE(atomReply);
    const xcb_atom_t activeWindow = atomReply->atom;
    std::free(atomReply);
    // The server handles a connection's requests in order, so this reply proves that the event
    // mask is set. The answer itself is of no interest.
    std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr)); // the selection is in place

    // A process id with no window to activate must be refused.
    EXPECT_FALSE(m_applications.activateApplication(static_cast<std::int32_t>(m_probe.processId()) + 100000));
    ASSERT_TRUE(m_applications.activateApplication(static_cast<std::int32_t>(m_probe.processId())));

    std::optional<xcb_client_message_event_t> request;
    EXPECT_TRUE(waitUntil([&] {
        // The mask also delivers news of windows being created, moved or mapped, so the queue is
        // emptied and only messages of the wanted type are kept. The message is copied because its
        // event is freed right after.
        while (xcb_generic_event_t *event = xcb_poll_for_event(wm)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == activeWindow)
                    request = *message;
            }
            std::free(event);
        }
        return request.has_value();
    })) << "no activation request reached the root window";
    // The expectation above does not end the test, so this check keeps an empty request from being
    // read and still lets the connection be closed.
    if (request) {
        EXPECT_EQ(request->window, m_window);
        EXPECT_EQ(request->format, 32);
        EXPECT_EQ(request->data.data32[0], 2u); // on the user's behalf
    }
    xcb_disconnect(wm);
}

} // namespace
