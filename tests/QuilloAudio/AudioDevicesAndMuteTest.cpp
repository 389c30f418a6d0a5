// The default-input monitor over the backend, the mute session, the private
// temporary folder and the microphone permission (the sound server's answer,
// whatever the devices).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "RecorderFixture.h"
#include "quillo/audio/DefaultInputDeviceMonitor.h"
#include "quillo/audio/DefaultSourceCache.h"
#include "quillo/audio/SystemAudioMuteSession.h"
#include "quillo/audio/TemporaryAudioFolder.h"

using namespace quillo;
using namespace quillo::audio;
using namespace quillo::audio::testing;

namespace {

TEST(DefaultInputDeviceMonitorTest, ReportsTheDefaultAndItsChangesUntilCancelled)
{
    async::ManualClock clock;
    auto backend = std::make_shared<fakes::FakeAudioCaptureBackend>(clock);
    DefaultInputDeviceMonitor monitor(backend);
    EXPECT_EQ(monitor.currentDefaultInputDeviceID(), "fake-mic-1");
    std::vector<std::optional<AudioInputDeviceSnapshot>> seen;
    auto observer = DefaultInputDeviceMonitor::Observer::make(monitor, [&](auto snapshot) { seen.push_back(snapshot); });
    ASSERT_TRUE(observer);
    EXPECT_TRUE(observer->isActive());
    backend->changeDefaultInput(std::nullopt);
    EXPECT_EQ(monitor.currentDefaultInputDeviceID(), std::nullopt);
    EXPECT_EQ(monitor.currentDefaultSnapshot(), std::nullopt);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::nullopt);
    observer->cancel();
    // A second cancel has to be harmless.
    observer->cancel();
    EXPECT_FALSE(observer->isActive());
    backend->changeDefaultInput(AudioInputDeviceSnapshot("Mic", std::nullopt, 16'000, 1));
    EXPECT_EQ(seen.size(), 1u);
    // Cancelling must also end the observation in the backend, not just silence the callback.
    EXPECT_EQ(backend->activeObservations(), 0);

    // When the backend cannot observe, make() gives null rather than an inactive observer, so
    // callers have to test the result.
    backend->setObservationFails(true);
    EXPECT_EQ(DefaultInputDeviceMonitor::Observer::make(monitor, [](auto) {}), nullptr);
}

// Processes the main thread's events until `done`, for at most a minute.
bool eventuallyTrue(const std::function<bool()> &done)
{
    // Measured in real time, not on the manual clock, because the awaited work runs on real worker
    // threads.
    QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Returns as soon as no events are pending, so the loop polls. The condition is tested
        // before the deadline, which lets a result arriving on the last turn still count.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(MicrophonePermissionTest, ASlowServerIsAskedOnAWorkerWhileTheLastAnswerServes)
{
    using Status = MicrophonePermission::Status;
    async::ManualClock clock;
    auto backend = std::make_shared<fakes::FakeAudioCaptureBackend>(clock);
    backend->setMicrophoneAccess(MicrophoneAccess::denied);
    MicrophonePermission permission(backend);
    EXPECT_EQ(permission.status(), Status::denied) << "the very first look asks at once";
    EXPECT_EQ(backend->probes(), 1);

    // The server has come up but is slow to answer: the polls are not held up.
    backend->holdProbes();
    backend->setMicrophoneAccess(MicrophoneAccess::granted);
    // This look starts a probe on a worker and returns the old answer at once.
    EXPECT_EQ(permission.status(), Status::denied);
    ASSERT_TRUE(eventuallyTrue([&] { return backend->heldProbes() == 1; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(permission.status(), Status::denied);
    // One probe from the first look and one now held on the worker: the three polls in between
    // started none.
    EXPECT_EQ(backend->probes(), 2) << "one probe at a time";

    backend->releaseProbes();
    // The condition calls status() itself, and the event processing between the calls lets the
    // worker's answer arrive. The probe count staying at 2 shows that the held probe brought the
    // new status.
    ASSERT_TRUE(eventuallyTrue([&] { return permission.status() == Status::authorized; }));
    EXPECT_EQ(backend->probes(), 2);
    EXPECT_EQ(permission.status(), Status::authorized);
    EXPECT_EQ(backend->probes(), 2) << "a granted answer is remembered";
}

TEST(MicrophonePermissionTest, AnAnswerAfterThePermissionWentReachesNoOne)
{
    async::ManualClock clock;
    auto backend = std::make_shared<fakes::FakeAudioCaptureBackend>(clock);
    backend->setMicrophoneAccess(MicrophoneAccess::denied);
    auto permission = std::make_unique<MicrophonePermission>(backend);
    (void)permission->status();
    // Held after the first look, because that one asks at once on the calling thread and would
    // wait for a release that this same thread has to give.
    backend->holdProbes();
    (void)permission->status();
    ASSERT_TRUE(eventuallyTrue([&] { return backend->heldProbes() == 1; }));
    // The permission goes while its probe is still inside the backend, so the answer comes back to
    // an object that no longer exists.
    permission.reset();
    backend->releaseProbes();
    ASSERT_TRUE(eventuallyTrue([&] { return backend->heldProbes() == 0; }));
    // Runs whatever the worker queued for the main thread, so that a late answer would show its
    // effect within this test.
    QCoreApplication::processEvents();
    EXPECT_EQ(backend->probes(), 2);
}

// A sound server that answers when the test lets it: the lookup blocks until
// released and then names `source`.
struct SlowServer {
    // Guards `answering`. The tests change `source` before a lookup can run, so it is read without
    // a rival writer.
    std::mutex mutex;
    std::condition_variable released;
    bool answering = false;
    std::string source = "alsa_input.usb-0d8c_USB_Mic-00.mono-fallback";
    // Atomic because a worker counts up while the test's thread reads.
    std::atomic<int> asked{0};

    DefaultSourceCache::Lookup lookup()
    {
        // The lookup holds a bare pointer to the server, so the server must outlive each running
        // lookup.
        return [this]() -> std::optional<std::string> {
            // Counted before the wait, so a test can see that a lookup has arrived while it is
            // still blocked.
            ++asked;
            std::unique_lock lock(mutex);
            // The condition is checked before sleeping, so a lookup that comes after answer()
            // returns immediately.
            released.wait(lock, [&] { return answering; });
            return source;
        };
    }
    void answer()
    {
        {
            // Setting the flag under the lock prevents a lost wake-up: a lookup cannot test the
            // flag, find it false and go to sleep after the notification has passed.
            std::lock_guard lock(mutex);
            answering = true;
        }
        released.notify_all();
    }
};

TEST(DefaultSourceCacheTest, TheMainLoopTurnsWhileTheServerIsSlowToAnswer)
{
    SlowServer server;
    DefaultSourceCache cache(server.lookup());
    // current() does not wait. With nothing known it returns empty and leaves the lookup to a
    // worker.
    EXPECT_EQ(cache.current(), std::nullopt) << "nothing answered yet";
    ASSERT_TRUE(eventuallyTrue([&] { return server.asked == 1; }));
    bool turned = false;
    // A queued call runs when the event loop turns, so the flag shows that the main thread is free
    // while the lookup is blocked.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(eventuallyTrue([&] { return turned; })) << "the main loop waited for the server";
    EXPECT_EQ(cache.current(), std::nullopt);
    EXPECT_EQ(server.asked, 1) << "one refresh at a time";

    server.answer();
    ASSERT_TRUE(eventuallyTrue([&] { return cache.current() == server.source; }));
    QThreadPool::globalInstance()->waitForDone(); // no refresh outlives the server
}

TEST(DefaultSourceCacheTest, TheCapturesOwnAnswerIsWhatEveryoneReads)
{
    SlowServer server;
    // Answered in advance, since lookupNow() waits for the lookup and nothing else in this test
    // would release it.
    server.answer();
    server.source = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    DefaultSourceCache cache(server.lookup());
    EXPECT_EQ(cache.lookupNow(), server.source);
    EXPECT_EQ(server.asked, 1);
    EXPECT_EQ(cache.current(), server.source) << "kept without asking the server again first";
    // Reading the kept answer may still start a refresh in the background, which uses the local
    // server and has to end before it is destroyed.
    QThreadPool::globalInstance()->waitForDone();
}

TEST(SystemAudioMuteSessionTest, ArmsOnceRestoresOnceAndForgetsAFailedMute)
{
    auto log = std::make_shared<MuterLog>();
    SystemAudioMuteSession session([log] {
        ++log->made;
        return std::make_unique<RecordingMuter>(log);
    });
    const auto arm = [&](bool shouldMute) { return async::runToCompletion(session.arm(shouldMute)); };
    EXPECT_TRUE(arm(false)); // nothing armed: nothing happens
    EXPECT_EQ(log->made, 0);
    EXPECT_TRUE(arm(true));
    // Arming an armed session succeeds without making or muting a second time, so one arm(false)
    // is enough to undo both calls.
    EXPECT_TRUE(arm(true));
    EXPECT_EQ(log->made, 1);
    EXPECT_EQ(log->mutes, 1);
    EXPECT_TRUE(arm(false));
    EXPECT_EQ(log->restores, 1);
    EXPECT_FALSE(session.isArmed());

    log->failMute = "No default output audio device.";
    auto failed = arm(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No default output audio device.");
    EXPECT_FALSE(session.isArmed());
    // The failed mute left the session unarmed, so this has nothing to undo and succeeds.
    EXPECT_TRUE(arm(false));
    EXPECT_EQ(log->restores, 1) << "a muter that failed is never restored";
}

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask drops the file type bits. `info` starts zeroed, so a path that cannot be read gives
    // 0, which matches none of the expected modes.
    return info.st_mode & 0777;
}

TEST(TemporaryAudioFolderTest, UsesAPrivateRuntimeFolderElseOneMkdtempFolder)
{
    quillo::testing::TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // Stands in for the environment and answers for XDG_RUNTIME_DIR alone, so the result does not
    // depend on the session the tests run in.
    const auto env = [&](const std::string &value) {
        return [value](const std::string &name) -> std::optional<std::string> {
            if (name == "XDG_RUNTIME_DIR" && !value.empty())
                return value;
            return std::nullopt;
        };
    };
    auto inRuntime = privateTemporaryFolder("QuilloRecordings", env(runtime.path().string()));
    ASSERT_TRUE(inRuntime);
    EXPECT_EQ(*inRuntime, runtime.path() / "Quillo" / "QuilloRecordings");
    EXPECT_EQ(modeOf(*inRuntime), 0700u);

    // A runtime folder others can enter is not used.
    ::chmod(runtime.path().c_str(), 0755);
    auto fallback = privateTemporaryFolder("QuilloRecordings", env(runtime.path().string()));
    ASSERT_TRUE(fallback);
    // With mode 0755 other users could enter the runtime folder, so the function must turn to a
    // folder of its own, whose parent is again 0700.
    EXPECT_NE(fallback->parent_path(), runtime.path() / "Quillo");
    EXPECT_EQ(modeOf(fallback->parent_path()), 0700u);
    auto again = privateTemporaryFolder("quillo-mlx", env(""));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parent_path(), fallback->parent_path()) << "one folder for the life of the process";
    // The fallback lies outside the test's own temporary folder and would otherwise stay behind.
    std::filesystem::remove_all(fallback->parent_path());
}

TEST_F(RecorderTest, PermissionIsSettledByAProbeAndGrantedIsRemembered)
{
    auto &permission = recorder->microphonePermission();
    EXPECT_EQ(permission.status(), MicrophonePermission::Status::authorized);
    EXPECT_TRUE(async::runToCompletion(permission.request()));
    // The status and the request together cost one probe, as the granted answer is kept.
    EXPECT_EQ(backend->probes(), 1);
}

// The permission is the sound server's answer alone; what happens to the
// microphone itself shows up as the start's device error.
struct PermissionCase {
    const char *name;
    MicrophoneAccess server;
    bool noInputDevice;                     // unplugged: no default input, and no engine can be made
    std::optional<std::string> startFailure; // the device is there but cannot be opened
    MicrophonePermission::Status status;
    std::optional<AudioRecordingError> startError;
};

class PermissionTest : public RecorderTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, OnlyTheServerDecidesThePermission)
{
    const auto &c = GetParam();
    useTone();
    backend->setMicrophoneAccess(c.server);
    if (c.noInputDevice) {
        backend->setDefaultInput(std::nullopt);
        backend->failNextMakeEngine("No audio input device is available.");
    }
    if (c.startFailure)
        backend->failNextStart(*c.startFailure);

    EXPECT_EQ(recorder->microphonePermission().status(), c.status);
    auto stream = startStreaming(plainOptions());
    if (c.startError) {
        ASSERT_FALSE(stream);
        // The start passes the device's failure on as an engine error, while the status read
        // before and after it stays the same.
        EXPECT_EQ(stream.error(), *c.startError);
    } else {
        ASSERT_TRUE(stream) << describe(stream.error());
        recorder->cancelStreaming();
    }
    EXPECT_EQ(recorder->microphonePermission().status(), c.status) << "a failed start changes nothing";
}

// Three rows share the granted answer and the authorized status and differ in how the start ends.
// The refusing row is the one whose start fails with the permission error instead of an engine
// error.
INSTANTIATE_TEST_SUITE_P(
    Server, PermissionTest,
    ::testing::Values(
        PermissionCase{"accepts", MicrophoneAccess::granted, false, std::nullopt,
                       MicrophonePermission::Status::authorized, std::nullopt},
        PermissionCase{"accepts_without_a_microphone", MicrophoneAccess::granted, true, std::nullopt,
                       MicrophonePermission::Status::authorized,
                       AudioRecordingError::engineStartFailed("No audio input device is available.")},
        PermissionCase{"accepts_with_the_microphone_busy", MicrophoneAccess::granted, false,
                       "the audio input could not be opened", MicrophonePermission::Status::authorized,
                       AudioRecordingError::engineStartFailed("the audio input could not be opened")},
        PermissionCase{"refuses", MicrophoneAccess::denied, false, std::nullopt, MicrophonePermission::Status::denied,
                       AudioRecordingError::microphonePermissionDenied()}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
