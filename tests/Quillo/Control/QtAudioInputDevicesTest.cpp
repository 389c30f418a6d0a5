// The audio-device listing against a real PulseAudio server of the test's
// own (a null source as the default input, and a second null source).
// Qt connects to the server once per process, so the case runs in a child
// process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include "RouterHarness.h"
#include "quillo/control/QtAudioInputDevices.h"
#include "quillo/testing/PrivatePulseAudio.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;

namespace {

// Leaves the child at once: Qt Multimedia's audio-server thread may still be
// running, and tearing its main loop down from exit handlers can abort.
[[noreturn]] void leave(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

// Exits 0 when the router lists the first null source as the default input
// and the second as another input.
[[noreturn]] void listServerDevices()
{
    RouterHarness h;
    QtAudioInputDevices devices;
    ControlRouter router(h.settings, h.permissions, h.hotwords, h.providers, h.reliability, devices, h.temp / "models",
                         ProviderCheckEnvironment{h.tokens, h.checkClock});
    // The parent names the source it made the server's default.
    const std::string expected = qEnvironmentVariable("QUILLO_TEST_DEFAULT_SOURCE", QStringLiteral("quillo_mic")).toStdString();
    // Qt learns the server's devices shortly after it connects, and the
    // server's default source is asked for apart from them: until that answer
    // is in, the capture's choice is Qt's own default.
    const QDeadlineTimer deadline(30'000);
    while ((devices.defaultInputDeviceId() != expected || devices.inputDevices().size() < 2) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const auto listed = bodyOf(router.getAudioDevices())["devices"];
    int defaults = 0;
    bool expectedIsDefault = false;
    bool bothListed = true;
    for (const char *id : {"quillo_mic", "quillo_second_mic"}) {
        bool listedHere = false;
        for (const auto &device : listed) {
            if (device["id"] != id)
                continue;
            listedHere = device["name"].is_string();
            if (device["isDefault"] == true) {
                ++defaults;
                expectedIsDefault = expectedIsDefault || expected == id;
            }
        }
        bothListed = bothListed && listedHere;
    }
    leave(bothListed && defaults == 1 && expectedIsDefault ? 0 : 2);
}

// Lists the server's inputs in a child process after making `defaultSource`
// the server's default.
void listWithDefault(const char *defaultSource)
{
    // The child process runs this test again up to EXPECT_EXIT; it uses the
    // parent's server (through the inherited PULSE_SERVER) and starts none.
    quillo::testing::PrivatePulseAudio pulse;
    if (!qEnvironmentVariableIsSet("QUILLO_TEST_PULSE_CHILD")) {
        std::string why;
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
        ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("load-module"),
                                                              QStringLiteral("module-null-source"),
                                                              QStringLiteral("source_name=quillo_second_mic")}),
                  0);
        ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"),
                                    {QStringLiteral("set-default-source"), QString::fromLatin1(defaultSource)}),
                  0);
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
        qputenv("QUILLO_TEST_DEFAULT_SOURCE", defaultSource);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(listServerDevices(), ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
    qunsetenv("QUILLO_TEST_DEFAULT_SOURCE");
}

TEST(QtAudioInputDevices, ListsTheServersInputsAndMarksTheDefault)
{
    listWithDefault("quillo_mic");
}

// quillo_second_mic comes after quillo_mic in the server's list; as the
// server's default it is what capture records, and what the endpoint marks,
// even where Qt's own default is the first source.
TEST(QtAudioInputDevices, TheMarkedDefaultIsTheServersChoiceNotTheFirstListed)
{
    listWithDefault("quillo_second_mic");
}

} // namespace
