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
    // Qt learns the server's devices shortly after it connects.
    const QDeadlineTimer deadline(30'000);
    while ((!devices.defaultInputDeviceId() || devices.inputDevices().size() < 2) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const auto listed = bodyOf(router.getAudioDevices())["devices"];
    bool micIsDefault = false;
    bool secondListed = false;
    for (const auto &device : listed) {
        if (device["id"] == "quillo_mic")
            micIsDefault = device["isDefault"] == true && device["name"].is_string();
        if (device["id"] == "quillo_second_mic")
            secondListed = device["isDefault"] == false;
    }
    leave(micIsDefault && secondListed ? 0 : 2);
}

TEST(QtAudioInputDevices, ListsTheServersInputsAndMarksTheDefault)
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
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(listServerDevices(), ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
}

} // namespace
