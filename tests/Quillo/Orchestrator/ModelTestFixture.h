#pragma once
// A dictation model over fakes: in-memory stores, a logger on a temporary
// folder, a recorder whose state the test sets, the recording HUD (or the real
// panel controller over the window-system fake), an in-memory clipboard, the
// recording roles and a reliability store of its own, all on a manual clock.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/async/ManualClock.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/audio/SoundCuePlaying.h"
#include "quillo/core/Logger.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/fakes/FakeHUDWindowSystem.h"
#include "quillo/hud/fakes/RecordingHUD.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/orchestrator/fakes/RecordingRoles.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/fakes/FakePasteboard.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::orchestrator::testing {

// A recorder that only reports what the test sets.
class StateRecorder final : public audio::AudioRecording, public audio::AudioStreamingRecording {
public:
    bool recording = false;
    bool streaming = false;

    bool isRecording() const override { return recording; }
    const audio::AudioTapObserver &tapObserver() const override { return m_tap; }
    void setTapObserver(audio::AudioTapObserver observer) override { m_tap = std::move(observer); }
    const audio::AudioEventObserver &eventObserver() const override { return m_events; }
    void setEventObserver(audio::AudioEventObserver observer) override { m_events = std::move(observer); }
    QCoro::Task<Result<void, audio::AudioRecordingError>> start(audio::AudioRecordingOptions) override
    {
        recording = true;
        co_return Result<void, audio::AudioRecordingError>{};
    }
    Result<audio::AudioRecordingResult, audio::AudioRecordingError> stop() override
    {
        recording = false;
        return tl::unexpected(audio::AudioRecordingError::notRecording());
    }
    void cancel() override { recording = false; }

    bool isStreaming() const override { return streaming; }
    QCoro::Task<Result<audio::PcmChunkStream, audio::AudioRecordingError>> startStreamingPCM16(
        audio::AudioRecordingOptions) override
    {
        co_return tl::unexpected(audio::AudioRecordingError::notRecording());
    }
    Result<void, audio::AudioRecordingError> stopStreaming() override
    {
        streaming = false;
        return {};
    }
    void cancelStreaming() override { streaming = false; }

private:
    audio::AudioTapObserver m_tap;
    audio::AudioEventObserver m_events;
};

// Counts the cues it is asked to play.
class RecordingSoundCuePlayer final : public audio::SoundCuePlaying {
public:
    std::chrono::milliseconds readyDuration{100};
    int readyPlays = 0;
    int completionPlays = 0;
    int cancelPlays = 0;

    std::chrono::milliseconds readyCueDuration() const override { return readyDuration; }
    void playReadyCue() override { ++readyPlays; }
    void playCompletionCue() override { ++completionPlays; }
    void playCancelCue() override { ++cancelPlays; }
};

// The reliability store's wall clock read from the manual clock.
class ManualWallClock final : public app::WallClock {
public:
    explicit ManualWallClock(async::Clock &clock) : m_clock(clock) {}
    std::uint64_t nowMs() const override
    {
        return std::uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count());
    }

private:
    async::Clock &m_clock;
};

// Runs the event loop until `condition` holds; false after 10 s without it.
inline bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The task's result, the loop turned until it has one (a failed expectation
// when it takes longer than the wait allows).
template <class T>
T run(QCoro::Task<T> task)
{
    std::optional<T> out;
    auto waiting = [](QCoro::Task<T> t, std::optional<T> &slot) -> QCoro::Task<> {
        slot = co_await std::move(t);
    }(std::move(task), out);
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return std::move(*out);
}

// A data folder of its own (XDG_DATA_HOME) with a complete package of `modelId`.
class DataHome {
public:
    explicit DataHome(const std::string &modelId)
    {
        if (const char *old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
        const auto package = models::MLXModelDirectoryResolver::modelsRootDirectory() / modelId;
        std::filesystem::create_directories(package);
        for (const auto &name : models::MLXModelDirectoryResolver::requiredFiles())
            std::ofstream(package / name) << "{}";
    }
    ~DataHome()
    {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome &) = delete;
    DataHome &operator=(const DataHome &) = delete;

private:
    quillo::testing::TempFolder m_folder;
    std::optional<std::string> m_old;
};

// Inserts every text it is given at once and records it.
class RecordingInsertion final : public platform::InsertionPipelining {
public:
    QCoro::Task<Result<platform::InsertOutcome, platform::InsertionError>> insert(std::string text,
                                                                                  platform::InsertionTarget) override
    {
        texts.push_back(std::move(text));
        co_return platform::InsertOutcome::axWrite;
    }
    const std::optional<platform::InsertionDiagnostics> &lastDiagnostics() const override { return m_none; }

    std::vector<std::string> texts;

private:
    std::optional<platform::InsertionDiagnostics> m_none;
};

class ModelFixture;

struct ModelFixtureOptions {
    bool panelHUD = false;
    bool startObservers = false;
    BundleInfo bundle{"org.quillo.Quillo", "1.4.2", "/usr/bin/quillo"};
    inference::transcribe::InferenceProviderFactory *providerFactory = nullptr;
    // In place of the fixture's own recorder; must outlive the fixture.
    audio::AudioRecording *recorder = nullptr;
    // The text insertion; none unless the test gives one (must outlive the fixture).
    platform::InsertionPipelining *insertion = nullptr;
    // Runs on the stores before the model is made.
    std::function<void(ModelFixture &)> prepare;
    // Adjusts the model's options before it is made.
    std::function<void(QuilloModel::Options &)> configureModel;
    // The account's sign-in and cloud-token stores; none unless the test
    // gives them (they must outlive the fixture).
    auth::AuthStore *authStore = nullptr;
    auth::CloudTokenStore *cloudTokenStore = nullptr;
    // In place of the recording error reporting; must outlive the fixture.
    reporting::ErrorReporting *errorReporting = nullptr;
};

class ModelFixture {
public:
    explicit ModelFixture(ModelFixtureOptions options = {})
        : defaults(settings::UserDefaults::inMemory()),
          providers(*defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); },
                    nullptr),
          settingsStore(*defaults, providers, [] { return std::optional<std::int64_t>(); }, nullptr),
          composeModes(*defaults),
          hotwords(folder / "hotwords.json"),
          logger(folder / "Logs", clock.wallNow(), 3, clock),
          wallClock(clock),
          reliability(wallClock)
    {
        if (options.panelHUD)
            panel = std::make_unique<hud::HUDPanelController>(windows, clock);
        AppEnvironment env;
        env.settings = &settingsStore;
        env.providerStore = &providers;
        env.logger = &logger;
        env.hud = panel ? static_cast<hud::HUDPresenting *>(panel.get()) : &recordingHUD;
        env.recorder = &recorder;
        env.launchAtLoginController = &launchAtLogin;
        env.permissionClient = &permissions;
        env.controlPlane = &controlPlane;
        env.mainUI = &mainUI;
        env.reliabilityStore = &reliability;
        env.pasteboard = &pasteboard;
        env.errorReporting = &reporting;
        env.clock = &clock;
        env.bundle = options.bundle;
        env.providerFactory = options.providerFactory;
        env.soundCuePlayer = &soundCues;
        env.runningApplications = &runningApplications;
        if (options.recorder)
            env.recorder = options.recorder;
        env.insertion = options.insertion;
        env.authStore = options.authStore;
        env.cloudTokenStore = options.cloudTokenStore;
        if (options.errorReporting)
            env.errorReporting = options.errorReporting;
        env.openAddress = [this](const std::string &address) {
            openedAddresses.push_back(address);
            return true;
        };
        if (options.prepare)
            options.prepare(*this);
        QuilloModel::Options modelOptions;
        modelOptions.startObservers = options.startObservers;
        modelOptions.hotwordStore = &hotwords;
        modelOptions.composeModeStore = &composeModes;
        modelOptions.mlxCompatibilityProvider = [] {
            return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{});
        };
        if (options.configureModel)
            options.configureModel(modelOptions);
        model = QuilloModel::make(env, std::move(modelOptions));
    }

    // Tasks the model cancels on its way out resume in a later turn of the
    // loop and still reach the clock and the stores: let them end first.
    ~ModelFixture()
    {
        model.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    ModelFixture(const ModelFixture &) = delete;
    ModelFixture &operator=(const ModelFixture &) = delete;

    hud::HUDPresenting &hud() { return panel ? static_cast<hud::HUDPresenting &>(*panel) : recordingHUD; }

    // The logged messages without their time stamps, oldest first.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &line : logger.lines())
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
    std::vector<std::string> messagesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (auto &message : messages())
            if (message.rfind(prefix, 0) == 0)
                out.push_back(message);
        return out;
    }

    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults;
    settings::ProviderStore providers;
    settings::SettingsStore settingsStore;
    rewrite::ComposeModeStore composeModes;
    hotword::HotwordStore hotwords;
    core::Logger logger;
    ManualWallClock wallClock;
    app::InteractionReliabilityStore reliability;
    StateRecorder recorder;
    hud::RecordingHUD recordingHUD;
    hud::FakeHUDWindowSystem windows;
    std::unique_ptr<hud::HUDPanelController> panel;
    platform::fakes::FakePasteboard pasteboard;
    platform::fakes::FakePermissionClient permissions;
    fakes::RecordingLaunchAtLoginController launchAtLogin;
    fakes::RecordingControlPlane controlPlane;
    fakes::RecordingMainUIRouter mainUI;
    fakes::RecordingErrorReporting reporting;
    RecordingSoundCuePlayer soundCues;
    platform::fakes::FakeRunningApplications runningApplications;
    // Every address the model asked the browser to open.
    std::vector<std::string> openedAddresses;
    std::shared_ptr<QuilloModel> model;
};

} // namespace quillo::orchestrator::testing
