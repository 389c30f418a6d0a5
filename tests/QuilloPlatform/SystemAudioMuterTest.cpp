// The pactl muter against a scripted pactl that keeps a sink's state and
// records every call, and, when PulseAudio can be started here, against a real
// server with a null sink.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "quillo/async/MainThread.h"
#include "quillo/audio/SystemAudioMuteSession.h"
#include "quillo/platform/SystemAudioMuter.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::platform;

namespace {

// A folder shared with the scripted pactl, whose child processes find it through FAKE_PACTL_DIR.
// Each instance starts from an unmuted sink at 40000 50000. The variable belongs to the whole
// process, so only one instance may live at a time.
class FakePactl {
public:
    FakePactl()
    {
        qputenv("FAKE_PACTL_DIR", QByteArray::fromStdString(m_dir.path().string()));
        write("sink", "alsa_output.pci-0000_00_1f.3.analog-stereo\n");
        write("mute", "no\n");
        write("volume", "40000 50000\n");
    }
    ~FakePactl() { qunsetenv("FAKE_PACTL_DIR"); }

    QString program() const { return QStringLiteral(QUILLO_FAKE_PACTL); }
    // Replaces the whole file, and with empty text just creates it, which is how the tests plant
    // their "fail-", "garbage-" and "hold-" markers. The stream closes at the end of the
    // statement, so a pactl started next sees the full content.
    void write(const std::string &name, const std::string &text) const { std::ofstream(m_dir / name) << text; }
    void remove(const std::string &name) const { std::filesystem::remove(m_dir / name); }
    bool exists(const std::string &name) const { return std::filesystem::exists(m_dir / name); }
    // A file that does not exist reads as an empty string, so calls() is simply empty before the
    // first call.
    std::string read(const std::string &name) const
    {
        std::ifstream in(m_dir / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> calls() const { return lines("calls"); }
    // Every call started has ended.
    bool idle() const { return lines("finished").size() == calls().size(); }
    std::vector<std::string> lines(const std::string &name) const
    {
        std::vector<std::string> result;
        std::istringstream in(read(name));
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

private:
    quillo::testing::TempFolder m_dir;
};

const std::string kSink = "alsa_output.pci-0000_00_1f.3.analog-stereo";

TEST(SystemAudioMuterTest, MutesTheSwitchAndRestoresWhatItRecorded)
{
    FakePactl pactl;
    SystemAudioMuter muter(pactl.program());
    ASSERT_TRUE(muter.mute());
    EXPECT_EQ(pactl.read("mute"), "yes\n");
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n") << "volumes are left alone when the switch works";
    ASSERT_TRUE(muter.mute()); // already muted: nothing more
    // The user turns the volume up while muted; the default sink changes too.
    pactl.write("volume", "65536 65536\n");
    // What comes back is the volume recorded by mute(), 40000 50000, and not the 65536 65536
    // written meanwhile.
    muter.restore();
    EXPECT_EQ(pactl.read("mute"), "no\n");
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n");
    // The first mute() accounts for three reads and one write, the second for nothing, and
    // restore() for the last two writes. The order matters too, since the vectors are compared
    // element by element.
    const std::vector<std::string> expected{
        "-- get-default-sink",
        "-- get-sink-mute " + kSink,
        "-- get-sink-volume " + kSink,
        "-- set-sink-mute " + kSink + " 1",
        "-- set-sink-mute " + kSink + " 0",
        "-- set-sink-volume " + kSink + " 40000 50000",
    };
    EXPECT_EQ(pactl.calls(), expected);
    muter.restore(); // nothing armed any more
    EXPECT_EQ(pactl.calls().size(), expected.size());
}

// The recorded state is "muted", so a restore that simply switched the sound on would fail here.
TEST(SystemAudioMuterTest, AlreadyMutedOutputStaysMutedAfterRestore)
{
    FakePactl pactl;
    pactl.write("mute", "yes\n");
    SystemAudioMuter muter(pactl.program());
    ASSERT_TRUE(muter.mute());
    muter.restore();
    EXPECT_EQ(pactl.read("mute"), "yes\n");
}

TEST(SystemAudioMuterTest, UnreadableVolumeIsNeverWrittenBackAsZero)
{
    FakePactl pactl;
    pactl.write("garbage-get-sink-volume", "");
    SystemAudioMuter muter(pactl.program());
    ASSERT_TRUE(muter.mute());
    ASSERT_TRUE(muter.snapshot());
    // Unknown volumes are an empty optional and not a list of zeros. That lets restore() leave the
    // volume out, where zeros would silence the sink for good.
    EXPECT_EQ(muter.snapshot()->volumes, std::nullopt);
    muter.restore();
    for (const auto &call : pactl.calls())
        EXPECT_EQ(call.find("set-sink-volume"), std::string::npos) << call;
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n");
}

// When the switch gives no usable answer, mute() falls back on the volume: 40000 50000 becomes 0,
// and the recorded pair is written back. The switch itself must stay untouched in both directions,
// as its state was never known.
TEST(SystemAudioMuterTest, WithoutAMuteSwitchTheVolumeGoesToZeroAndBack)
{
    FakePactl pactl;
    pactl.write("garbage-get-sink-mute", "");
    SystemAudioMuter muter(pactl.program());
    ASSERT_TRUE(muter.mute());
    EXPECT_EQ(pactl.read("volume"), "0\n");
    muter.restore();
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n");
    EXPECT_EQ(pactl.read("mute"), "no\n") << "a switch that could not be read is not written";
}

TEST(SystemAudioMuterTest, FailedMuteWritesBackWhatItMayHaveChanged)
{
    FakePactl pactl;
    pactl.write("fail-set-sink-mute", ""); // applies, then reports failure
    SystemAudioMuter muter(pactl.program());
    // muteOutput() is called here in place of mute() because its error is a value that describe()
    // turns into text.
    auto muted = muter.muteOutput();
    ASSERT_FALSE(muted);
    EXPECT_EQ(describe(muted.error()), "pactl error (1) during set sink mute.");
    // The fake had already switched to "yes" before it reported the failure, so "no" shows that
    // the change was taken back within the failed call. No snapshot remains for a later restore()
    // to do it.
    EXPECT_EQ(pactl.read("mute"), "no\n") << "the output is not left muted without a record";
    EXPECT_FALSE(muter.snapshot());
}

// One row of the failure table. An empty `setUp` creates no file, a null `sink` keeps the fake's
// usual sink, and `name` becomes the end of the test's name, so it may hold only letters, digits
// and underscores.
struct FailureCase {
    const char *name;
    const char *setUp; // file to create
    const char *sink;
    std::string message;
};

class SystemAudioMuterFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SystemAudioMuterFailureTest, FailsWithAClearTextAndChangesNothing)
{
    const auto &c = GetParam();
    FakePactl pactl;
    if (*c.setUp)
        pactl.write(c.setUp, "");
    if (c.sink)
        pactl.write("sink", c.sink);
    SystemAudioMuter muter(pactl.program());
    auto muted = muter.mute();
    ASSERT_FALSE(muted);
    EXPECT_EQ(muted.error(), c.message);
    // Both failures come up while the default sink is being looked up, so neither control may have
    // been written.
    EXPECT_EQ(pactl.read("mute"), "no\n");
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SystemAudioMuterFailureTest,
    ::testing::Values(
        FailureCase{"no_server", "fail-get-default-sink", nullptr, "pactl error (1) during get default output device."},
        FailureCase{"no_sink", "", "\n", "No default output audio device."}),
    [](const auto &row) { return std::string(row.param.name); });

// Either control alone is enough, as the tests above show; the error appears only when both are
// lost. One read fails outright and the other succeeds with an unusable answer, so both kinds
// count as unreadable.
TEST(SystemAudioMuterTest, NeitherControlReadableIsUnsupported)
{
    FakePactl pactl;
    pactl.write("fail-get-sink-mute", "");
    pactl.write("garbage-get-sink-volume", "");
    SystemAudioMuter muter(pactl.program());
    auto muted = muter.mute();
    ASSERT_FALSE(muted);
    EXPECT_EQ(muted.error(), "Default output device does not support mute/volume control.");
}

// Turns the main loop until `condition` holds, for a generous minute at most.
bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(60000);
    // The condition is tested before the deadline, so one that comes true during the last turn
    // still counts. The short sleep keeps the loop from spinning.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// A sound server that takes its time answering never holds up the main loop:
// the mute and the restore run on the worker, in the order they were asked
// for, and a disarm while the mute is still under way restores once it is done.
TEST(SystemAudioMuterTest, ASlowSoundServerLeavesTheMainLoopTurning)
{
    FakePactl pactl;
    audio::SystemAudioMuteSession session(
        [&] { return std::make_unique<SystemAudioMuter>(pactl.program(), 60000); });
    // Read the sink, its switch and volume, mute; then unmute and put the volume back.
    constexpr std::size_t kCallsPerCycle = 6;
    // A running total, because the fake's record is never cleared: 6 after the first round, 12
    // after the second and 18 at the end.
    std::size_t calls = 0;

    // The first and the last of the four calls a mute makes, so the server is slow once at the
    // start and once at the very end.
    for (const char *held : {"get-default-sink", "set-sink-mute"}) {
        SCOPED_TRACE(held);
        pactl.write(std::string("hold-") + held, "");
        auto arming = session.arm(true);
        ASSERT_TRUE(waitUntil([&] { return pactl.exists(std::string("held-") + held); }));
        bool turnedWhileHeld = false;
        // A queued call runs only when the main loop turns. It sets the flag only if the arming is
        // unfinished and pactl is still held, so a loop that had been blocked until pactl ended
        // would leave the flag false and the wait below would run out.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] { turnedWhileHeld = !arming.isReady() && pactl.exists(std::string("held-") + held); },
            Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return turnedWhileHeld; })) << "the main loop waited for pactl";
        EXPECT_TRUE(session.isArmed());
        pactl.remove(std::string("hold-") + held);
        ASSERT_TRUE(async::runToCompletion(std::move(arming)));
        EXPECT_EQ(pactl.read("mute"), "yes\n");
        session.disarm();
        calls += kCallsPerCycle;
        // disarm() is not waited for directly, so the fake's record tells when the restore is
        // over. The count alone would not do: a call is listed once it starts, and only idle()
        // shows that the last one has ended and the files can be read.
        ASSERT_TRUE(waitUntil([&] { return pactl.calls().size() == calls && pactl.idle(); }));
        EXPECT_EQ(pactl.read("mute"), "no\n");
    }

    // Disarmed while the mute still waits on the server: the output ends as it was.
    pactl.write("hold-set-sink-mute", "");
    auto arming = session.arm(true);
    ASSERT_TRUE(waitUntil([&] { return pactl.exists("held-set-sink-mute"); }));
    // The session counts as disarmed at once, although the mute it cancels is still stuck in
    // pactl.
    session.disarm();
    EXPECT_FALSE(session.isArmed());
    pactl.remove("hold-set-sink-mute");
    ASSERT_TRUE(async::runToCompletion(std::move(arming)));
    calls += kCallsPerCycle;
    ASSERT_TRUE(waitUntil([&] { return pactl.calls().size() == calls && pactl.idle(); }));
    // The volume write is the last step of a restore, so finding it at the end shows that the
    // restore came after the mute and did not overtake it.
    EXPECT_EQ(pactl.calls().back(), "-- set-sink-volume " + kSink + " 40000 50000");
    EXPECT_EQ(pactl.read("mute"), "no\n");
    EXPECT_EQ(pactl.read("volume"), "40000 50000\n");
}

TEST(SystemAudioMuterTest, MissingPactlIsReported)
{
    SystemAudioMuter muter(QStringLiteral("/nonexistent/pactl"), 1000);
    auto muted = muter.mute();
    ASSERT_FALSE(muted);
    EXPECT_EQ(muted.error(), "pactl is not available (install pulseaudio-utils).");
}

TEST(SystemAudioMuterTest, ParsesPactlAnswers)
{
    EXPECT_EQ(SystemAudioMuter::parseMute("Mute: yes\n"), true);
    EXPECT_EQ(SystemAudioMuter::parseMute("Mute: no\n"), false);
    // An answer in another language is unknown, not "no"; a wrong guess here would decide what a
    // restore writes.
    EXPECT_EQ(SystemAudioMuter::parseMute("Stummschaltung: nein\n"), std::nullopt);
    // Only the raw value of each channel is taken: 30000 and 40000, without the percentages, the
    // decibels or the balance on the next line.
    EXPECT_EQ(SystemAudioMuter::parseVolumes("Volume: front-left: 30000 /  46% / -20.36 dB,   front-right: 40000 /  "
                                             "61% / -12.87 dB\n        balance 0.25\n"),
              (std::vector<std::uint32_t>{30000, 40000}));
    EXPECT_EQ(SystemAudioMuter::parseVolumes("Volume: mono: 65536 / 100% / 0.00 dB\n"),
              (std::vector<std::uint32_t>{65536}));
    EXPECT_EQ(SystemAudioMuter::parseVolumes("Volume: n/a\n"), std::nullopt);
    EXPECT_EQ(SystemAudioMuter::parseVolumes(""), std::nullopt);
}

} // namespace

#include "quillo/testing/PrivatePulseAudio.h"

namespace {

// Runs the installed pactl and returns what it printed, waiting five seconds at most. LC_ALL=C
// keeps the answers in English, since the test compares them with "Mute: yes" word for word. The
// result is empty if pactl does not start.
std::string pactlOutput(const QStringList &arguments)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return process.readAllStandardOutput().toStdString();
}

// Needs an installed pactl and a server that can be started here, and is skipped with the reason
// otherwise. The two channels get different volumes, 30000 and 40000, so a restore that wrote one
// value to both would be noticed.
TEST(SystemAudioMuterPulseTest, MutesAndRestoresARealNullSink)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pactl is not installed";
    quillo::testing::PrivatePulseAudio pulse;
    std::string why;
    if (!pulse.start(&why))
        GTEST_SKIP() << why;
    pactlOutput({QStringLiteral("set-sink-volume"), QStringLiteral("quillo_null"), QStringLiteral("30000"),
                 QStringLiteral("40000")});
    SystemAudioMuter muter;
    ASSERT_TRUE(muter.mute());
    EXPECT_EQ(pactlOutput({QStringLiteral("get-sink-mute"), QStringLiteral("quillo_null")}), "Mute: yes\n");
    // Changes the volume behind the muter's back, so the final check can pass only if restore()
    // really writes the recorded values.
    pactlOutput({QStringLiteral("set-sink-volume"), QStringLiteral("quillo_null"), QStringLiteral("65536")});
    muter.restore();
    EXPECT_EQ(pactlOutput({QStringLiteral("get-sink-mute"), QStringLiteral("quillo_null")}), "Mute: no\n");
    EXPECT_EQ(SystemAudioMuter::parseVolumes(
                  pactlOutput({QStringLiteral("get-sink-volume"), QStringLiteral("quillo_null")})),
              (std::vector<std::uint32_t>{30000, 40000}));
}

} // namespace
