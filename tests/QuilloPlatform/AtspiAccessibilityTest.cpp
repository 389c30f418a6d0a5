// A real Qt text field read over the accessibility bus: found as the focus of
// the active window, with its role, text, selection, process and WM_CLASS.
// Runs inside with-accessibility-bus.sh under an X server; skips elsewhere.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <cstdlib>

#include "quillo/async/Clock.h"
#include "quillo/async/MainThread.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/X11RunningApplications.h"
#include "TextFieldProbeSupport.h"

using namespace quillo;
using namespace quillo::platform;

namespace {

using textfieldprobe::publishActiveWindow;
using textfieldprobe::waitUntil;

class AtspiTextFieldTest : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT both return from SetUp, and gtest then leaves out the test
    // body but still calls TearDown. The connection is checked before the probe starts, so a
    // missing bus is reported as such and not as a focus that never came.
    void SetUp() override
    {
        if (!std::getenv("QUILLO_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "no private accessibility bus (run through with-accessibility-bus.sh with at-spi2-core)";
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(AtspiAccessibility::connect());

        const std::uint32_t window = textfieldprobe::startProbe(m_probe);
        ASSERT_NE(window, 0u) << "the text-field probe did not start";
        publishActiveWindow(window);
    }

    // This also runs after a skip, when the probe process was never started.
    void TearDown() override { textfieldprobe::stopProbe(m_probe); }

    // QProcess gives 0 when the process is not running, so a probe that has died shows up as a
    // wrong pid.
    std::int32_t probePid() const { return static_cast<std::int32_t>(m_probe.processId()); }

    QProcess m_probe;
    // Members are constructed in the order of declaration, and each of the next three takes
    // earlier ones as arguments, so this order must be kept.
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
    // The focus reaches the bus some time after the window appears, so it is polled. Waiting for
    // the role as well keeps an earlier focus on some other element from ending the wait.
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
    // The first four bytes are the UTF-8 form of one character outside the 16-bit range, which
    // takes two UTF-16 units and so shifts the range checked below.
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
    // The probe starts with "world" selected, so this write replaces that word. The program
    // handles writes in its own time, hence the polling after each one.
    EXPECT_TRUE(m_inspector.setSelectedText(*field, "there"));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copyValueString(*field) == "\xF0\x9F\x98\x80 hello there"; }))
        << m_inspector.copyValueString(*field).value_or("(none)");
    // Positions are in UTF-16 units: the emoji takes two and the space one, so "hello" starts at 3
    // and is 5 long.
    EXPECT_TRUE(m_inspector.setSelectedTextRange(*field, {3, 5}));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copySelectedText(*field) == "hello"; }));
    EXPECT_TRUE(m_inspector.setValue(*field, "replaced"));
    EXPECT_TRUE(waitUntil([&] { return m_inspector.copyValueString(*field) == "replaced"; }));
}

// The probe holds its event loop, so every call on it waits for an answer;
// a read of its field during the verification must leave the main loop
// turning. The call timeout is long enough that only the release ends the
// wait: while the main thread stood still, the release would never come
// (each call would end by its timeout instead).
TEST_F(AtspiTextFieldTest, TheMainLoopTurnsWhileAStalledProgramIsRead)
{
    AtspiAccessibility patient(m_applications, std::chrono::seconds(5));
    std::optional<FocusGate::FocusedContext> context;
    ASSERT_TRUE(waitUntil([&] {
        context = m_gate.captureFocusedContext();
        return context && context->role == "AXTextField";
    }));
    // The earlier state has to be captured while the probe still answers, because the verification
    // compares against it.
    auto before = m_gate.captureVerificationSnapshotMetrics(context).snapshot;
    ASSERT_TRUE(before);

    // Old output is thrown away first, so the "stalled" found below can only be the answer to this
    // command.
    m_probe.readAll();
    m_probe.write("stall\n");
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] {
        m_probe.waitForReadyRead(100);
        // Output may arrive in pieces, so it is collected until the whole line is there.
        said += m_probe.readAll();
        return said.contains("stalled\n");
    }));

    constexpr int kTurns = 20;
    int turns = 0;
    QTimer turning;
    // A zero interval makes the timer fire on each pass of the event loop, so the count measures
    // whether the loop is running.
    turning.setInterval(0);
    QObject::connect(&turning, &QTimer::timeout, [&] {
        // Comparing for equality sends the release once, although the timer keeps firing until it
        // is stopped.
        if (++turns == kTurns)
            m_probe.write("go\n");
    });
    turning.start();
    auto verifying = m_gate.verifyInsertionAppliedMetrics("x", before, async::Duration::zero(), {}, context);
    // The timer needs the event loop to run during this call; otherwise the count stays short of
    // 20 and the release is not sent.
    auto metrics = async::runToCompletion(std::move(verifying));
    turning.stop();

    EXPECT_GE(turns, kTurns) << "the main loop stood still while the stalled program was read";
    EXPECT_TRUE(metrics.afterSnapshotCaptured);
    EXPECT_TRUE(metrics.readErrors.empty()) << metrics.readErrors.front();
    // Nothing ever typed the "x" that was asked for, so the field reads the same as before and the
    // result has to be notApplied.
    EXPECT_EQ(metrics.result, InsertionVerificationResult::notApplied);
}

// This test does not use the fixture, since roleName is static and needs neither bus nor display.
// The second argument decides between field and area for "text", and a role without a mapping
// becomes AXUnknown.
TEST(AtspiRoleNameTest, RolesMapOntoTheInsertionRoleNames)
{
    EXPECT_EQ(AtspiAccessibility::roleName("entry", false), "AXTextField");
    EXPECT_EQ(AtspiAccessibility::roleName("text", false), "AXTextField");
    EXPECT_EQ(AtspiAccessibility::roleName("text", true), "AXTextArea");
    EXPECT_EQ(AtspiAccessibility::roleName("combo box", false), "AXComboBox");
    EXPECT_EQ(AtspiAccessibility::roleName("document web", false), "AXWebArea");
    EXPECT_EQ(AtspiAccessibility::roleName("terminal", true), "AXTerminal");
    EXPECT_EQ(AtspiAccessibility::roleName("no such role", false), "AXUnknown");
}

} // namespace
