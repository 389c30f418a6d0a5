// The accessibility bus going away under a running AtspiAccessibility while a
// GTK program keeps sending it text, caret and focus events, then another bus
// coming up; and a bus that only comes up after the first call. Each bus is a
// dbus-daemon of the test's own with the accessibility bus's configuration
// and a registry on it, found through AT_SPI_BUS_ADDRESS; killing it is what
// a restarting or dying bus launcher does. libatspi's state is the
// process's, so each scenario runs in a child process: a crash or an abort
// there is the test's failure.
// Runs inside with-accessibility-bus.sh under an X server; skips elsewhere.
#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/X11RunningApplications.h"
#include "TextFieldProbeSupport.h"

using namespace quillo;
using namespace quillo::platform;

namespace {

using textfieldprobe::waitUntil;

constexpr const char *kBusConfig = "/usr/share/defaults/at-spi2/accessibility.conf";

// A private accessibility bus: a dbus-daemon with the accessibility bus's
// configuration, its address as it printed it.
class PrivateAccessibilityBus {
public:
    ~PrivateAccessibilityBus() { stop(); }

    bool start()
    {
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=%1").arg(kBusConfig),
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(textfieldprobe::kPatienceMs))
            return false;
        QByteArray line;
        waitUntil([&] {
            m_daemon.waitForReadyRead(100);
            line += m_daemon.readAll();
            return line.contains('\n') || m_daemon.state() != QProcess::Running;
        });
        m_address = line.left(line.indexOf('\n')).trimmed().toStdString();
        return !m_address.empty() && registryAnswers();
    }

    // Kills the daemon, as a crashing launcher takes its bus along, and
    // waits until it has gone.
    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.kill();
        m_daemon.waitForFinished(textfieldprobe::kPatienceMs);
        // Without its bus the registry ends by itself; this is in case it did not.
        m_registry.kill();
        m_registry.waitForFinished(textfieldprobe::kPatienceMs);
    }

    const std::string &address() const { return m_address; }

private:
    // Starts the registry on this bus and waits until it owns its name.
    // Started on demand by the bus instead, it would look for the session's
    // bus; so nothing asks for it before it is there. A busy X server turns
    // some connections away, and the registry ends without its display: it
    // is started again then.
    bool registryAnswers()
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), QString::fromStdString(m_address));
        m_registry.setProcessEnvironment(environment);
        m_registry.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_registry.start(QStringLiteral("/usr/libexec/at-spi2-registryd"), QStringList{});
            if (!m_registry.waitForStarted(textfieldprobe::kPatienceMs))
                return false;
            bool owned = false;
            waitUntil([&] {
                owned = registryOwnsItsName();
                return owned || m_registry.state() == QProcess::NotRunning;
            });
            if (owned)
                return true;
            m_registry.waitForFinished(textfieldprobe::kPatienceMs);
        }
        return false;
    }

    bool registryOwnsItsName()
    {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--bus=%1").arg(QString::fromStdString(m_address)),
                   QStringLiteral("--print-reply=literal"), QStringLiteral("--dest=org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.a11y.atspi.Registry")});
        return ask.waitForFinished(textfieldprobe::kPatienceMs) && ask.readAllStandardOutput().contains("true");
    }

    QProcess m_daemon;
    QProcess m_registry;
    std::string m_address;
};

// A program that ends when its input closes.
struct Program {
    QProcess process;
    ~Program() { textfieldprobe::stopProbe(process); }

    // The next line it prints (without the line break), or none.
    std::optional<std::string> readLine()
    {
        QByteArray line;
        if (!waitUntil([&] {
                if (!process.canReadLine())
                    process.waitForReadyRead(100);
                if (process.canReadLine())
                    line = process.readLine();
                return !line.isEmpty() || process.state() != QProcess::Running;
            }) || line.isEmpty())
            return std::nullopt;
        return line.trimmed().toStdString();
    }

    std::optional<std::string> ask(const char *command)
    {
        process.readAll(); // anything said before
        process.write(command);
        process.write("\n");
        return readLine();
    }
};

bool startGtkProbe(Program &probe, const std::string &text)
{
    const std::uint32_t window = textfieldprobe::startWindowProgram(
        probe.process, QStringLiteral(QUILLO_GTK_TEXT_VIEW_PROBE), {QString::fromStdString(text), QStringLiteral("0")},
        QProcessEnvironment::systemEnvironment());
    if (window == 0)
        return false;
    textfieldprobe::publishActiveWindow(window);
    return true;
}

// Starts a listener for the probe's events and waits until it has heard some,
// so the probe is known to be sending them.
bool startListenerAndHearEvents(Program &listener)
{
    listener.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.process.start(QStringLiteral(QUILLO_ACCESSIBILITY_EVENT_LISTENER), QStringList{});
    if (!listener.process.waitForStarted(textfieldprobe::kPatienceMs) || listener.readLine() != "listening")
        return false;
    auto said = listener.readLine();
    return said && said->starts_with("events ");
}

long changesMade(Program &probe)
{
    auto said = probe.ask("count");
    return said ? std::atol(said->c_str()) : -1;
}

// The focused text view of the frontmost program once it holds `text`.
std::optional<AXElement> focusedViewHolding(AtspiAccessibility &ax, const std::string &text)
{
    std::optional<AXElement> view;
    waitUntil([&] {
        auto focused = ax.systemFocusedElement();
        if (!focused)
            return false;
        auto *element = std::get_if<AXElement>(&*focused);
        if (!element)
            return false;
        auto value = ax.attribute(*element, ax::kValue);
        auto *held = value ? std::get_if<std::string>(&*value) : nullptr;
        if (held && held->starts_with(text))
            view = *element;
        return view.has_value();
    });
    return view;
}

int linesWith(const std::vector<std::string> &lines, const std::string &part)
{
    int count = 0;
    for (const auto &line : lines)
        count += line.find(part) != std::string::npos;
    return count;
}

// The scenario, in the child: an empty text when every step held, else what
// went wrong.
std::string loseTheBusWhileAProgramTalks()
{
    PrivateAccessibilityBus first;
    if (!first.start())
        return "the first accessibility bus did not start";
    setenv("AT_SPI_BUS_ADDRESS", first.address().c_str(), 1);

    std::vector<std::string> log;
    X11RunningApplications applications;
    // Patient, so the call to the stalled program below lasts until it is
    // released.
    AtspiAccessibility ax(applications, std::chrono::seconds(10),
                          [&log](const std::string &line) { log.push_back(line); });
    if (!AtspiAccessibility::connect())
        return "libatspi did not connect to the first bus";

    Program probe;
    if (!startGtkProbe(probe, "first program"))
        return "the first GTK probe did not start";
    auto view = focusedViewHolding(ax, "first program");
    if (!view)
        return "the first GTK probe's text view never showed up as the focus";
    Program listener;
    if (probe.ask("churn") != "ok" || !startListenerAndHearEvents(listener))
        return "the first GTK probe sent no events";

    // Two more programs, which this process meets only as the desktop's
    // children.
    Program others[2];
    for (auto &other : others)
        if (textfieldprobe::startWindowProgram(other.process, QStringLiteral(QUILLO_GTK_TEXT_VIEW_PROBE),
                                               {QStringLiteral("other program"), QStringLiteral("0")},
                                               QProcessEnvironment::systemEnvironment())
            == 0)
            return "another GTK probe did not start";
    // The thread waits on the first program, which answers nothing for now,
    // so what the bus sends meanwhile stays unread; the programs leave and
    // the bus goes, and the desktop's notices of their leaving arrive
    // together with the end of the bus.
    if (probe.ask("stall") != "stalled")
        return "the first GTK probe did not stall";
    std::atomic<bool> asking{false};
    ax.post([&ax, &asking, element = *view] {
        asking = true;
        (void)ax.attribute(element, ax::kValue);
    });
    if (!waitUntil([&] { return asking.load(); }))
        return "the accessibility thread did not take the call";
    for (auto &other : others) {
        other.process.kill();
        other.process.waitForFinished(textfieldprobe::kPatienceMs);
    }
    int removed = 0;
    while (removed < 2) {
        auto said = listener.readLine();
        if (!said)
            return "the desktop did not tell of the programs leaving";
        removed += *said == "removed";
    }
    first.stop();
    probe.process.write("go\n");
    // Written now: the calls below wait for the thread, which waits for the
    // program.
    probe.process.waitForBytesWritten(textfieldprobe::kPatienceMs);
    // Calls made while the bus goes, as an insertion would make them.
    if (!waitUntil([&] {
            (void)ax.attribute(*view, ax::kValue);
            (void)ax.systemFocusedElement();
            return !AtspiAccessibility::connect();
        }))
        return "the loss of the bus went unnoticed";
    // The probe keeps talking to this process over its own connection.
    const long changesAtLoss = changesMade(probe);
    if (!waitUntil([&] {
            auto focused = ax.attribute(*view, ax::kValue);
            if (focused || focused.error() != AXError::apiDisabled)
                return false;
            return changesMade(probe) > changesAtLoss + 300;
        }))
        return "the GTK probe stopped changing, or calls without the bus did not fail as api-disabled";
    auto withoutBus = ax.systemFocusedElement();
    if (withoutBus || withoutBus.error() != AXError::apiDisabled)
        return "the focus was read without a bus";
    // The program leaves while there is no bus.
    textfieldprobe::stopProbe(probe.process);
    if (probe.process.state() != QProcess::NotRunning)
        return "the first GTK probe did not end";
    auto released = ax.attribute(*view, ax::kValue);
    view.reset();
    if (released || released.error() != AXError::apiDisabled)
        return "the element of the program that left was read without a bus";

    // A bus again: libatspi cannot be set up twice in one process, so
    // accessibility stays off, and a program on the new bus changes nothing.
    PrivateAccessibilityBus second;
    if (!second.start())
        return "the second accessibility bus did not start";
    setenv("AT_SPI_BUS_ADDRESS", second.address().c_str(), 1);
    Program secondProbe;
    if (!startGtkProbe(secondProbe, "second program") || secondProbe.ask("churn") != "ok")
        return "the second GTK probe did not start";
    const long secondChanges = changesMade(secondProbe);
    if (!waitUntil([&] {
            auto focused = ax.systemFocusedElement();
            if (focused || focused.error() != AXError::apiDisabled || AtspiAccessibility::connect())
                return false;
            return changesMade(secondProbe) > secondChanges + 300;
        }))
        return "accessibility came back on the second bus, or the second probe stopped changing";
    if (!waitUntil([&] { return linesWith(log, "accessibility bus lost") >= 1; }))
        return "the loss of the bus was not logged";
    if (linesWith(log, "accessibility bus lost") != 1)
        return "the loss of the bus was logged more than once";
    return {};
}

// Without a bus at the first call, libatspi is left alone until one is there.
std::string findTheBusThatComesLater()
{
    setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/quillo-accessibility-bus", 1);
    std::vector<std::string> log;
    X11RunningApplications applications;
    AtspiAccessibility ax(applications, AtspiAccessibility::kCallTimeout,
                          [&log](const std::string &line) { log.push_back(line); });
    if (AtspiAccessibility::connect())
        return "libatspi connected to a bus that is not there";
    auto withoutBus = ax.systemFocusedElement();
    if (withoutBus || withoutBus.error() != AXError::apiDisabled)
        return "the focus was read without a bus";

    PrivateAccessibilityBus bus;
    if (!bus.start())
        return "the accessibility bus did not start";
    setenv("AT_SPI_BUS_ADDRESS", bus.address().c_str(), 1);
    Program probe;
    if (!startGtkProbe(probe, "late program"))
        return "the GTK probe did not start";
    if (!focusedViewHolding(ax, "late program"))
        return "the bus that came later was not used";
    if (!log.empty())
        return "a line was logged: " + log.front();
    return {};
}

void expectToSurviveInAChild(std::string (*scenario)())
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = scenario();
            std::fprintf(stderr, "%s\n", failure.empty() ? "survived" : failure.c_str());
            std::fflush(stderr);
            // libatspi's thread is still running: no exit handlers.
            _exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "survived");
}

class AtspiBusLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "no private session bus (run through with-accessibility-bus.sh with at-spi2-core)";
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
};

TEST_F(AtspiBusLossTest, TheBusGoesAwayUnderEventsAndAnotherComesUp)
{
    expectToSurviveInAChild(loseTheBusWhileAProgramTalks);
}

TEST_F(AtspiBusLossTest, ABusThatComesUpAfterTheFirstCallIsUsed)
{
    expectToSurviveInAChild(findTheBusThatComesLater);
}

} // namespace
