/*
 * Checks how ModelDownloadCoordinator turns an installation into states, callbacks and
 * activations. FakeInstaller replaces the network: it records each install call and holds it open
 * until a test supplies an outcome or the coordinator cancels it. CoordinatorTest connects the
 * coordinator to that fake, to a preset lookup and to a resolver that reads onDisk, and logs what
 * the callbacks say. Progress and results take effect through the main thread's event queue, so
 * tests drain events after sending either one. The last test uses the real installer and downloads
 * a package from a loopback server.
 */
#include "quillo/domain/transcribe/ModelDownloadCoordinator.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "ModelPackageFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/BuiltinModelInstaller.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::domain::transcribe;
using namespace quillo::models;
using app::MLXCompatibilityStatus;
using State = ModelDownloadState;

namespace {

// Each installation waits until the test finishes it or it is cancelled.
class FakeInstaller final : public BuiltinModelInstalling {
public:
    // One recorded installation. The calls list and the waiting coroutine share it, so a test can
    // still report progress or set an outcome after the coordinator has dropped the download.
    struct Call {
        ModelPreset preset;
        InstallProgress progress;
        async::CancellationToken cancel;
        // Ends the sleep in wait. It is built from the cancel token, so cancelling the download
        // wakes the coroutine too, while cancelling wake leaves the cancel token alone.
        std::unique_ptr<async::CancellationSource> wake;
        // Empty while the installation is still open; finish or immediateOutcome fills it.
        std::optional<Result<void, BuiltinModelInstallerError>> outcome;
    };

    // When set, installations report these fractions and finish at once with this outcome.
    std::optional<Result<void, BuiltinModelInstallerError>> immediateOutcome;
    std::vector<double> immediateReports;
    std::function<void()> beforeImmediateFinish; // e.g. puts the package on disk
    // In start order, so index 0 is the first download and index 1 the next.
    std::vector<std::shared_ptr<Call>> calls;

    QCoro::Task<Result<void, BuiltinModelInstallerError>> install(ModelPreset preset, InstallProgress progress,
                                                                  async::CancellationToken cancel) override
    {
        // install is an ordinary function, not a coroutine: the call is recorded before it
        // returns, so a test can read calls right after startDownload. Only wait suspends.
        auto call = std::make_shared<Call>();
        call->preset = std::move(preset);
        call->progress = std::move(progress);
        call->cancel = cancel;
        call->wake = std::make_unique<async::CancellationSource>(cancel);
        calls.push_back(call);
        // The reports go out while install is still running, and the outcome is set before wait
        // looks at it, so wait returns without sleeping.
        if (immediateOutcome) {
            for (const double f : immediateReports)
                call->progress(f, "Downloading…", false);
            if (beforeImmediateFinish)
                beforeImmediateFinish();
            call->outcome = immediateOutcome;
        }
        return wait(call, &m_clock);
    }

    // The outcome must be stored before the wake, because wait reads it once it resumes; woken
    // without one, it would return the cancelled error. Draining then lets the coordinator handle
    // the result before the test goes on. An index with no recorded call throws from at().
    void finish(std::size_t index, Result<void, BuiltinModelInstallerError> outcome)
    {
        calls.at(index)->outcome = std::move(outcome);
        calls.at(index)->wake->cancel();
        async::drainEvents();
    }

private:
    // Static, with the call passed by value: the coroutine frame holds its own shared reference,
    // so the call lives as long as the wait does. The clock is only borrowed from the installer.
    static QCoro::Task<Result<void, BuiltinModelInstallerError>> wait(std::shared_ptr<Call> call, async::Clock *clock)
    {
        if (!call->outcome)
            (void)co_await async::sleepFor(std::chrono::hours(24), call->wake->token(), *clock);
        // Asks the caller's token and not wake, since finish cancels wake too and a finished
        // installation would otherwise read as cancelled. Cancellation beats an outcome: a call
        // cancelled first and then finished with an HTTP 500 still returns cancelledError.
        if (call->outcome && !call->cancel.isCancelled())
            co_return *call->outcome;
        co_return fail(BuiltinModelInstallerError::cancelledError());
    }

    async::ManualClock m_clock; // never advanced: only a wake ends the wait
};

const MLXCompatibilityStatus kCompatible{MLXCompatibilityStatus::Compatible{}};

class CoordinatorTest : public ::testing::Test {
protected:
    FakeInstaller installer;
    std::map<ModelVariant, State> onDisk; // what the resolver finds
    // Holds each onStateChange call in order, so an unchanged size proves that no state was
    // announced.
    std::vector<std::pair<ModelVariant, State>> told;
    std::vector<ModelVariant> activated;
    std::vector<std::optional<QUrl>> presetBases;
    std::unique_ptr<ModelDownloadCoordinator> coordinator;

    // Every variant starts as available, and the resolver agrees until a test fills onDisk. The
    // resolver reads onDisk at each call, so a test can change what is installed while a download
    // runs. The recorded vectors are not cleared here, which matters to a test that calls SetUp
    // again.
    void SetUp() override
    {
        std::map<ModelVariant, State> initial;
        for (const ModelVariant v : kAllModelVariants)
            initial[v] = State::available();
        coordinator = std::make_unique<ModelDownloadCoordinator>(
            installer, initial,
            [this](const std::optional<QUrl> &base) {
                presetBases.push_back(base);
                return BuiltinModelCatalog::presets(base);
            },
            [this](ModelVariant v) {
                const auto it = onDisk.find(v);
                return it == onDisk.end() ? State::available() : it->second;
            });
        coordinator->onStateChange = [this](ModelVariant v, const State &s) { told.emplace_back(v, s); };
        coordinator->onActivateInstalledVariant = [this](ModelVariant v) { activated.push_back(v); };
    }

    // Dereferences without a check, so the coordinator must know the variant; SetUp registers all
    // of them.
    State stateOf(ModelVariant v) const { return *coordinator->state(v); }
    // Reports progress as a running installation would, then drains events, because the
    // coordinator applies the fraction from the main thread's queue.
    void report(std::size_t call, double fraction)
    {
        installer.calls.at(call)->progress(fraction, "Downloading… 1.0 MB/s", false);
        async::drainEvents();
    }
};

} // namespace

TEST_F(CoordinatorTest, IncompatibleMachineOrUnknownPresetFailsWithoutDownloading)
{
    // Both starts in this test must end before the installer is reached. Here the status's own
    // user message becomes the failure text; the second coordinator gets a compatible machine but
    // a lookup that returns no presets. They share one installer, so the final check on calls
    // covers both.
    coordinator->startDownload(ModelVariant::fast, MLXCompatibilityStatus(MLXCompatibilityStatus::NoMetal{}),
                               std::nullopt);
    EXPECT_EQ(stateOf(ModelVariant::fast),
              State::failed(MLXCompatibilityStatus(MLXCompatibilityStatus::NoMetal{}).userMessage()));

    ModelDownloadCoordinator empty(installer, {}, [](const std::optional<QUrl> &) { return std::vector<ModelPreset>{}; },
                                   [](ModelVariant) { return State::available(); });
    empty.startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    EXPECT_EQ(*empty.state(ModelVariant::turbo), State::failed("Preset not found"));
    EXPECT_TRUE(installer.calls.empty());
}

TEST_F(CoordinatorTest, InstalledVariantIsActivatedWithoutDownloadEvenWhenAutoActivationIsOff)
{
    // The coordinator was built with this variant as available, so it learns of the installed
    // files only by asking the resolver when the download starts. The auto-activation question
    // belongs to finished downloads and must not be put here, which the asked flag proves.
    onDisk[ModelVariant::quality] = State::installed();
    bool asked = false;
    coordinator->shouldAutoActivateDownloadedVariant = [&] {
        asked = true;
        return false;
    };
    coordinator->startDownload(ModelVariant::quality, kCompatible, std::nullopt);
    EXPECT_EQ(stateOf(ModelVariant::quality), State::installed());
    EXPECT_EQ(activated, std::vector<ModelVariant>{ModelVariant::quality});
    EXPECT_FALSE(asked);
    EXPECT_TRUE(installer.calls.empty());
}

TEST_F(CoordinatorTest, DownloadReportsClampedProgressThenInstallsAndActivates)
{
    struct Case {
        const char *name;
        std::optional<bool> autoActivate;
        bool activates;
    };
    // An unset question counts as yes, so only an explicit false stops the activation; the
    // installed state is the same in all three cases.
    for (const Case &c : {Case{"question_unset", std::nullopt, true}, Case{"answers_yes", true, true},
                          Case{"answers_no", false, false}}) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once; running it again replaces the coordinator, so no state
        // or answer carries over from the case before. Clearing calls makes index 0 this case's
        // download.
        SetUp();
        installer.calls.clear();
        if (c.autoActivate)
            coordinator->shouldAutoActivateDownloadedVariant = [answer = *c.autoActivate] { return answer; };
        const QUrl base("https://mirror.example/m/");
        coordinator->startDownload(ModelVariant::balanced, kCompatible, base);
        ASSERT_EQ(installer.calls.size(), 1u);
        EXPECT_EQ(installer.calls[0]->preset.id, "balanced");
        EXPECT_EQ(installer.calls[0]->preset.downloadURL, QUrl("https://mirror.example/m/qwen3-asr-0.6b-8bit.tar.gz"));
        EXPECT_EQ(presetBases.back(), base);
        EXPECT_EQ(stateOf(ModelVariant::balanced), State::downloading(0));

        // Fractions are clamped to the range 0 to 1 but need not rise: 0.4 stays 0.4, 1.2 becomes
        // 1, and the later -0.1 takes the state back to 0.
        report(0, 0.4);
        EXPECT_EQ(stateOf(ModelVariant::balanced), State::downloading(0.4));
        report(0, 1.2);
        EXPECT_EQ(stateOf(ModelVariant::balanced), State::downloading(1));
        report(0, -0.1);
        EXPECT_EQ(stateOf(ModelVariant::balanced), State::downloading(0));

        // Set before finish, which runs the coordinator's completion at once: a resolver asked
        // during it must already find the files.
        onDisk[ModelVariant::balanced] = State::installed();
        installer.finish(0, {});
        EXPECT_EQ(stateOf(ModelVariant::balanced), State::installed());
        EXPECT_FALSE(coordinator->isRunning(ModelVariant::balanced));
        EXPECT_EQ(activated, c.activates ? std::vector<ModelVariant>{ModelVariant::balanced} : std::vector<ModelVariant>{});
        // presetBases and told keep growing across the cases, which is why the base is read with
        // back().
        activated.clear();
        onDisk.clear();
    }
}

TEST_F(CoordinatorTest, ProgressThatArrivesAfterTheResultDoesNotUndoIt)
{
    installer.immediateOutcome = Result<void, BuiltinModelInstallerError>{};
    // These are reported before the outcome but handled after it, so the coordinator must drop
    // them; otherwise the installed variant would end as downloading(1).
    installer.immediateReports = {0.5, 0.9, 1.0};
    installer.beforeImmediateFinish = [this] { onDisk[ModelVariant::turbo] = State::installed(); };
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    async::drainEvents(); // the reports cross to the main thread after the result
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::installed());
    EXPECT_EQ(told.back(), std::make_pair(ModelVariant::turbo, State::installed()));
    EXPECT_EQ(activated, std::vector<ModelVariant>{ModelVariant::turbo});
    EXPECT_EQ(installer.calls.size(), 1u);
}

TEST_F(CoordinatorTest, StartingAnotherVariantCancelsTheFirstAndIgnoresItsLateCallbacks)
{
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    report(0, 0.3);
    // Only one download runs at a time: starting quality cancels turbo at once and returns it to
    // what the resolver finds, without waiting for its installer to end.
    coordinator->startDownload(ModelVariant::quality, kCompatible, std::nullopt);
    EXPECT_TRUE(installer.calls[0]->cancel.isCancelled());
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::available());
    EXPECT_FALSE(coordinator->isRunning(ModelVariant::turbo));
    EXPECT_TRUE(coordinator->isRunning(ModelVariant::quality));

    const auto toldBefore = told.size();
    report(0, 0.8);
    // The call's token is already cancelled, so wait hands back cancelledError in place of the
    // 500. Neither that nor the late 0.8 may announce a state.
    installer.finish(0, fail(BuiltinModelInstallerError::fromHttpStatus(500)));
    EXPECT_EQ(told.size(), toldBefore);
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::available());
    EXPECT_EQ(stateOf(ModelVariant::quality), State::downloading(0));
}

TEST_F(CoordinatorTest, RestartingTheSameVariantIgnoresTheFirstAttempt)
{
    coordinator->startDownload(ModelVariant::fast, kCompatible, std::nullopt);
    report(0, 0.5);
    // Both attempts carry the same variant, so the variant alone cannot tell a late callback from
    // a current one. The first attempt's 0.9 and its success must be ignored; only the second
    // call's 0.2 moves the state.
    coordinator->startDownload(ModelVariant::fast, kCompatible, std::nullopt);
    ASSERT_EQ(installer.calls.size(), 2u);
    EXPECT_TRUE(installer.calls[0]->cancel.isCancelled());
    EXPECT_EQ(stateOf(ModelVariant::fast), State::downloading(0));
    report(0, 0.9);
    installer.finish(0, {});
    EXPECT_EQ(stateOf(ModelVariant::fast), State::downloading(0));
    EXPECT_TRUE(coordinator->isRunning(ModelVariant::fast));
    report(1, 0.2);
    EXPECT_EQ(stateOf(ModelVariant::fast), State::downloading(0.2));
}

TEST_F(CoordinatorTest, InstallerFailureIsShownAndClearedByTheNextStart)
{
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    installer.finish(0, fail(BuiltinModelInstallerError::fromHttpStatus(404)));
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::failed("Download failed (HTTP 404)."));
    EXPECT_FALSE(coordinator->isRunning(ModelVariant::turbo));
    EXPECT_TRUE(activated.empty());

    // The failed state stays until this start, which resets it to downloading(0) before any
    // progress is reported.
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::downloading(0));
}

TEST_F(CoordinatorTest, CancellingShowsTheStateOnDiskAndOnlyTouchesDownloads)
{
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    installer.finish(0, fail(BuiltinModelInstallerError::fromHttpStatus(404)));
    const auto toldBefore = told.size();
    coordinator->cancelDownload(ModelVariant::turbo); // not downloading: no state change
    EXPECT_EQ(told.size(), toldBefore);
    EXPECT_EQ(stateOf(ModelVariant::turbo), State::failed("Download failed (HTTP 404)."));

    // The failed turbo download was call 0, so this one is call 1. Its state changes inside
    // cancelDownload, before the installer's cancelled result is handled.
    coordinator->startDownload(ModelVariant::fast, kCompatible, std::nullopt);
    coordinator->cancelDownload(ModelVariant::fast);
    EXPECT_EQ(stateOf(ModelVariant::fast), State::available());
    EXPECT_TRUE(installer.calls[1]->cancel.isCancelled());

    coordinator->startDownload(ModelVariant::quality, kCompatible, std::nullopt);
    coordinator->cancelAllDownloads();
    EXPECT_EQ(stateOf(ModelVariant::quality), State::available());
    EXPECT_FALSE(coordinator->isRunning(ModelVariant::quality));
    async::drainEvents();
    EXPECT_EQ(stateOf(ModelVariant::quality), State::available()); // the cancelled result changed nothing
}

TEST_F(CoordinatorTest, RefreshShowsTheResolverUntilTheNextProgressReport)
{
    coordinator->startDownload(ModelVariant::balanced, kCompatible, std::nullopt);
    report(0, 0.25);
    onDisk[ModelVariant::turbo] = State::installed();
    told.clear();
    // Announces all four variants, turbo at index 0 and balanced at index 2, and writes the
    // resolver's answer even over a running download. Balanced shows available although its
    // installation goes on, and the next report of 0.5 puts it back to downloading.
    coordinator->refreshAllStates();
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0], std::make_pair(ModelVariant::turbo, State::installed()));
    EXPECT_EQ(told[2], std::make_pair(ModelVariant::balanced, State::available()));
    report(0, 0.5);
    EXPECT_EQ(stateOf(ModelVariant::balanced), State::downloading(0.5));
}

TEST_F(CoordinatorTest, ADownloadThatOutlivesTheCoordinatorEndsWithoutEffect)
{
    coordinator->startDownload(ModelVariant::turbo, kCompatible, std::nullopt);
    auto call = installer.calls[0];
    // Destruction cancels the download but announces nothing, so the last entry in told is still
    // the downloading(0) from the start. The progress callback must tolerate a call after its
    // coordinator is gone.
    coordinator.reset();
    EXPECT_TRUE(call->cancel.isCancelled());
    call->progress(0.5, "", false);
    async::drainEvents();
    EXPECT_EQ(told.back(), std::make_pair(ModelVariant::turbo, State::downloading(0)));
}

TEST(CoordinatorWithInstaller, DownloadsAndInstallsFromALoopbackServer)
{
    quillo::testing::TempFolder temp;
    quillo::testing::LoopbackHttpServer server;
    server.route("/models/qwen3-asr-0.6b-6bit.tar.gz",
                 [](const quillo::testing::HttpRequest &) {
                     quillo::testing::HttpResponse response;
                     response.body = QByteArray::fromStdString(
                         quillo::testing::writeTarGz(quillo::testing::packageEntries("qwen3-asr-0.6b-6bit/")));
                     return response;
                 });
    // Declared before the installer, which gets a pointer to it through options. Locals are
    // destroyed in reverse order, so the coordinator goes first, then the installer, then the
    // clock.
    async::ManualClock clock;
    BuiltinModelInstaller::Options options;
    options.modelsRoot = temp / "models";
    options.downloadFolder = temp / "downloads";
    options.clock = &clock;
    BuiltinModelInstaller installer(options);
    // Installed means that no model file is missing under modelsRoot, so the final state rests on
    // what was really unpacked.
    const auto resolve = [&](ModelVariant v) {
        const auto missing = MLXModelDirectoryResolver::missingModelFiles(
            BuiltinModelCatalog::resolvePresetOrModelId(rawValue(v)), options.modelsRoot);
        return missing.empty() ? State::installed() : State::available();
    };
    // The state map is empty and the preset lookup is null, yet the coordinator must still find
    // the fast preset and join its archive name to the server's base URL.
    ModelDownloadCoordinator coordinator(installer, {}, nullptr, resolve);
    std::vector<ModelVariant> activated;
    coordinator.onActivateInstalledVariant = [&](ModelVariant v) { activated.push_back(v); };

    coordinator.startDownload(ModelVariant::fast, kCompatible, QUrl(server.url("/models")));
    QElapsedTimer waited;
    waited.start();
    // The download needs the event loop to make progress. The limit of 20000 ms only ends the
    // loop; a download that hangs is then reported by the state check below. The short sleep keeps
    // the loop from spinning when no events are waiting.
    while (coordinator.isRunning(ModelVariant::fast) && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1); // the package unpacks on a worker thread
    }
    async::drainEvents();
    EXPECT_EQ(*coordinator.state(ModelVariant::fast), State::installed());
    EXPECT_EQ(activated, std::vector<ModelVariant>{ModelVariant::fast});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/models/qwen3-asr-0.6b-6bit.tar.gz");
}
