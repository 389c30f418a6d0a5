// A real Qt text field read over the accessibility bus: found as the focus of
// the active window, with its role, text, selection, process and WM_CLASS.
// Runs inside with-accessibility-bus.sh under an X server; skips elsewhere.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "quillo/async/Clock.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/X11RunningApplications.h"

using namespace quillo;
using namespace quillo::platform;

namespace {

constexpr int kPatienceMs = 20000;

// Polls `found` until it holds or the patience runs out.
bool waitUntil(const std::function<bool()> &found)
{
    QElapsedTimer timer;
    timer.start();
    while (!found()) {
        if (timer.elapsed() > kPatienceMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Publishes `window` as the only managed and the active window, as a window
// manager would (the test's X server runs none).
void publishActiveWindow(std::uint32_t window)
{
    xcb_connection_t *connection = nullptr;
    for (int attempt = 0; attempt < 3 && !connection; ++attempt) { // a busy server refuses some
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }
    ASSERT_TRUE(connection);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto atom = [connection](const char *name) {
        auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    };
    for (const char *name : {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom(name), XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

class AtspiTextFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "no private accessibility bus (run through with-accessibility-bus.sh with at-spi2-core)";
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(AtspiAccessibility::connect());

        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        m_probe.setProcessEnvironment(env);
        m_probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_probe.start(QStringLiteral(QUILLO_TEXT_FIELD_PROBE), {});
        ASSERT_TRUE(m_probe.waitForStarted(kPatienceMs));
        QByteArray line;
        ASSERT_TRUE(waitUntil([&] {
            m_probe.waitForReadyRead(100);
            line += m_probe.readAll();
            return line.contains('\n') || m_probe.state() != QProcess::Running;
        }));
        ASSERT_TRUE(line.startsWith("window ")) << line.toStdString();
        const auto window = static_cast<std::uint32_t>(line.mid(7).trimmed().toULongLong());
        publishActiveWindow(window);
    }

    void TearDown() override
    {
        if (m_probe.state() == QProcess::NotRunning)
            return;
        m_probe.closeWriteChannel();
        if (!m_probe.waitForFinished(kPatienceMs)) {
            m_probe.kill();
            m_probe.waitForFinished(kPatienceMs);
        }
    }

    std::int32_t probePid() const { return static_cast<std::int32_t>(m_probe.processId()); }

    QProcess m_probe;
    X11RunningApplications m_applications;
    AtspiAccessibility m_ax{m_applications};
    AXInspector m_inspector{m_ax};
    FocusGate m_gate{m_inspector, m_applications, async::SystemClock::shared()};
};

TEST_F(AtspiTextFieldTest, FocusedFieldIsFoundAndRead)
{
    ASSERT_TRUE(m_applications.hasDisplay());
    EXPECT_EQ(m_applications.frontmostProcessId(), probePid());
    EXPECT_EQ(m_applications.frontmostApplicationIdentifier(), "quillo-text-field-probe");
    EXPECT_EQ(m_applications.applicationIdentifier(probePid()), "quillo-text-field-probe");

    std::optional<FocusGate::FocusedContext> context;
    ASSERT_TRUE(waitUntil([&] {
        context = m_gate.captureFocusedContext();
        return context && context->role == "AXTextField";
    })) << "the text field never showed up as the focus";
    EXPECT_EQ(context->pid, probePid());
    EXPECT_EQ(context->bundleId, "quillo-text-field-probe");
    EXPECT_EQ(m_gate.classifyInsertionContext(context), InsertionAppProfile::normal);

    auto metrics = m_gate.captureVerificationSnapshotMetrics(std::nullopt);
    ASSERT_TRUE(metrics.snapshot);
    EXPECT_EQ(metrics.snapshot->pid, probePid());
    EXPECT_EQ(metrics.snapshot->role, "AXTextField");
    EXPECT_EQ(metrics.snapshot->value, "\xF0\x9F\x98\x80 hello world");
    EXPECT_EQ(metrics.snapshot->selectedText, "world");
    // Eight characters before the selection, nine UTF-16 units.
    EXPECT_EQ(metrics.snapshot->selectedRange, (AXTextRange{9, 5}));
    EXPECT_TRUE(metrics.readErrors.empty()) << metrics.readErrors.front();
}

TEST_F(AtspiTextFieldTest, FieldTakesTextAndSelectionWrites)
{
    std::optional<AXElement> field;
    ASSERT_TRUE(waitUntil([&] {
        field = m_inspector.copyFocusedElementDeep();
        return field && m_inspector.copyStringAttribute(*field, ax::kRole) == "AXTextField";
    }));
    AXTextTargetInspector targets(m_inspector);
    EXPECT_TRUE(targets.isEditableTextTarget(*field));
    EXPECT_TRUE(m_inspector.setSelectedText(*field, "there"));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copyValueString(*field) == "\xF0\x9F\x98\x80 hello there"; }))
        << m_inspector.copyValueString(*field).value_or("(none)");
    EXPECT_TRUE(m_inspector.setSelectedTextRange(*field, {3, 5}));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copySelectedText(*field) == "hello"; }));
    EXPECT_TRUE(m_inspector.setValue(*field, "replaced"));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copyValueString(*field) == "replaced"; }));
}

TEST(AtspiRoleNameTest, RolesMapOntoTheInsertionRoleNames)
{
    EXPECT_EQ(AtspiAccessibility::roleName("entry", false), "AXTextField");
    EXPECT_EQ(AtspiAccessibility::roleName("text", false), "AXTextField");
    EXPECT_EQ(AtspiAccessibility::roleName("text", true), "AXTextArea");
    EXPECT_EQ(AtspiAccessibility::roleName("combo box", false), "AXComboBox");
    EXPECT_EQ(AtspiAccessibility::roleName("document web", false), "AXWebArea");
    EXPECT_EQ(AtspiAccessibility::roleName("terminal", true), "AXTextArea");
    EXPECT_EQ(AtspiAccessibility::roleName("no such role", false), "AXUnknown");
}

} // namespace
