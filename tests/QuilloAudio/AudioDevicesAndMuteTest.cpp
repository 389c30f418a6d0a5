// The default-input monitor over the backend, the mute session, the private
// temporary folder and the microphone permission.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "RecorderFixture.h"
#include "quillo/audio/DefaultInputDeviceMonitor.h"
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
    observer->cancel();
    EXPECT_FALSE(observer->isActive());
    backend->changeDefaultInput(AudioInputDeviceSnapshot("Mic", std::nullopt, 16'000, 1));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(backend->activeObservations(), 0);

    backend->setObservationFails(true);
    EXPECT_EQ(DefaultInputDeviceMonitor::Observer::make(monitor, [](auto) {}), nullptr);
}

TEST(SystemAudioMuteSessionTest, ArmsOnceRestoresOnceAndForgetsAFailedMute)
{
    auto log = std::make_shared<MuterLog>();
    SystemAudioMuteSession session([log] {
        ++log->made;
        return std::make_unique<RecordingMuter>(log);
    });
    EXPECT_TRUE(session.arm(false)); // nothing armed: nothing happens
    EXPECT_EQ(log->made, 0);
    EXPECT_TRUE(session.arm(true));
    EXPECT_TRUE(session.arm(true));
    EXPECT_EQ(log->made, 1);
    EXPECT_EQ(log->mutes, 1);
    EXPECT_TRUE(session.arm(false));
    EXPECT_EQ(log->restores, 1);
    EXPECT_FALSE(session.isArmed());

    log->failMute = "No default output audio device.";
    auto failed = session.arm(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No default output audio device.");
    EXPECT_FALSE(session.isArmed());
    EXPECT_TRUE(session.arm(false));
    EXPECT_EQ(log->restores, 1) << "a muter that failed is never restored";
}

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(TemporaryAudioFolderTest, UsesAPrivateRuntimeFolderElseOneMkdtempFolder)
{
    quillo::testing::TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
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
    EXPECT_NE(fallback->parent_path(), runtime.path() / "Quillo");
    EXPECT_EQ(modeOf(fallback->parent_path()), 0700u);
    auto again = privateTemporaryFolder("quillo-mlx", env(""));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parent_path(), fallback->parent_path()) << "one folder for the life of the process";
    std::filesystem::remove_all(fallback->parent_path());
}

TEST_F(RecorderTest, PermissionIsSettledByAProbeAndGrantedIsRemembered)
{
    auto &permission = recorder->microphonePermission();
    EXPECT_EQ(permission.status(), MicrophonePermission::Status::authorized);
    EXPECT_TRUE(async::runToCompletion(permission.request()));
    EXPECT_EQ(backend->probes(), 1);
}

} // namespace
