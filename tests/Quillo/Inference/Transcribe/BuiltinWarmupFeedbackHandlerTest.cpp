#include "quillo/inference/transcribe/BuiltinWarmupFeedbackHandler.h"

#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/hud/fakes/RecordingHUD.h"
#include "StartupTestSupport.h"

namespace {

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::startup;
using quillo::hud::DynamicIslandPhase;
using quillo::hud::RecordingHUD;
using quillo::startup::testing::TestLog;
using Calls = std::vector<std::string>;

const std::string kModel = "qwen3-asr-0.6b-4bit";

struct Captured {
    std::string error;
    std::string category;
    std::optional<std::string> providerName;
    std::optional<std::string> providerModel;
    std::optional<std::string> logFilePath;
};

class FeedbackHandlerTest : public ::testing::Test {
protected:
    std::unique_ptr<BuiltinWarmupFeedbackHandler> make()
    {
        BuiltinWarmupFeedbackHandler::Dependencies deps;
        deps.logger = log.logger();
        deps.hud = &hud;
        deps.reportEmail = [this] { return reportEmail; };
        deps.spectrumProvider = [] { return QList<float>{0.25f, 0.5f}; };
        deps.selectedProviderName = [] { return std::optional<std::string>("On-device"); };
        deps.reporting.isStarted = [this] { return reportingStarted; };
        deps.reporting.capture = [this](InferenceError error, std::string category, std::optional<std::string> name,
                                        std::optional<std::string> model, std::optional<std::string> path) {
            return capture(std::move(error), std::move(category), std::move(name), std::move(model), std::move(path));
        };
        deps.reporting.sendFeedback = [this](const WarmupUserFeedback &feedback) { feedbacks.push_back(feedback); };
        deps.backendDiagnostics = [] { return std::string("MLX metallib diagnostics:\n  Executable: /usr/bin/quillo\n\n  Tensor backend: CPU"); };
        deps.writeFailureReport = [this](const std::string &error, const std::string &model) {
            reports.push_back(model + ": " + error);
            return reportPath;
        };
        return std::make_unique<BuiltinWarmupFeedbackHandler>(std::move(deps));
    }

    QCoro::Task<std::optional<std::string>> capture(InferenceError error, std::string category,
                                                    std::optional<std::string> name, std::optional<std::string> model,
                                                    std::optional<std::string> path)
    {
        captured.push_back({error.describe(), std::move(category), std::move(name), std::move(model), std::move(path)});
        co_return std::optional<std::string>("event-42");
    }

    async::ManualClock clock;
    TestLog log{clock};
    RecordingHUD hud;
    bool reportingStarted = false;
    std::string reportEmail;
    std::optional<std::filesystem::path> reportPath = std::filesystem::path("/logs/Diagnostics/diagnostics-1.txt");
    std::vector<Captured> captured;
    std::vector<WarmupUserFeedback> feedbacks;
    std::vector<std::string> reports;
};

struct SourceCase {
    const char *name;
    WarmupSource source;
    Calls onStart;
    Calls onSuccess;
};

class FeedbackBySourceTest : public FeedbackHandlerTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(FeedbackBySourceTest, StartAndSuccessShowWhatTheSourceAsksFor)
{
    const auto &c = GetParam();
    auto handler = make();

    handler->handleStart(kModel, c.source);
    EXPECT_EQ(hud.calls(), c.onStart);
    hud.clearCalls();
    handler->handleSuccess(kModel, c.source);
    EXPECT_EQ(hud.calls(), c.onSuccess);

    const std::string fields = "(source=" + std::string(rawValue(c.source)) + ", model=" + kModel + ")";
    // The backend description follows the start line, one line per non-empty piece.
    EXPECT_EQ(log.messages(), (Calls{"Warmup: starting " + fields, "MLX metallib diagnostics:",
                                     "  Executable: /usr/bin/quillo", "  Tensor backend: CPU",
                                     "Warmup: complete " + fields}));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FeedbackBySourceTest,
    ::testing::Values(SourceCase{"background_touches_nothing", WarmupSource::background, {}, {}},
                      SourceCase{"foreground_boots_then_listens", WarmupSource::foreground,
                                 {"showBoot(Preparing model…)"}, {"showListening"}},
                      SourceCase{"manual_boots_then_greets", WarmupSource::manual, {"showBoot(Preparing model…)"},
                                 {"showHelloThenHide(Hello, 2100ms)"}},
                      SourceCase{"settings_switch_touches_nothing", WarmupSource::settingsSwitch, {}, {}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(FeedbackHandlerTest, ForegroundSuccessListensWithTheLiveSpectrum)
{
    auto handler = make();
    handler->handleSuccess(kModel, WarmupSource::foreground);
    ASSERT_TRUE(hud.lastSpectrumProvider());
    EXPECT_EQ(hud.lastSpectrumProvider()(), (QList<float>{0.25f, 0.5f}));
    EXPECT_EQ(hud.state().phase(), DynamicIslandPhase::listening());
}

TEST_F(FeedbackHandlerTest, WithoutReportingAFailureShowsThePlainErrorCard)
{
    auto handler = make();
    handler->handleFailure(kModel, InferenceError::transcriptionFailed("warmup failed: weights missing at /home/alice/x"),
                           WarmupSource::background);

    EXPECT_EQ(log.messages(),
              (Calls{"Warmup failed (source=background, model=qwen3-asr-0.6b-4bit): Transcription failed: warmup "
                     "failed: weights missing at /home/alice/x",
                     "Warmup diagnostics: /logs/Diagnostics/diagnostics-1.txt"}));
    EXPECT_EQ(reports, Calls{"qwen3-asr-0.6b-4bit: Transcription failed: warmup failed: weights missing at /home/alice/x"});
    // The card comes in a later turn of the main loop.
    EXPECT_TRUE(hud.calls().empty());

    async::drainEvents();
    EXPECT_EQ(hud.calls(), (Calls{"invalidateTransientTimers", "ensurePanel(error)", "orderPanelFront",
                                  "preparePanelFrameForPhaseTransition(error)", "updatePanelFrame(error, animated)",
                                  "updateMouseInteraction"}));
    EXPECT_EQ(hud.state().phase(), DynamicIslandPhase::error("Warmup failed", QString("weights missing")));
    EXPECT_TRUE(captured.empty());
}

TEST_F(FeedbackHandlerTest, TheCardOffersOnlyDismissalBackToTheMiniPill)
{
    auto handler = make();
    hud.state().setOnRetry(hud::HUDAction([] {}));
    hud.state().setOnSecondaryAction(hud::HUDAction([] {}));
    handler->handleFailure(kModel, InferenceError::timeout(), WarmupSource::foreground);
    async::drainEvents();

    EXPECT_FALSE(hud.state().onRetry().isSet());
    EXPECT_FALSE(hud.state().onSecondaryAction().isSet());
    ASSERT_TRUE(hud.state().onDismiss().isSet());
    hud.state().onDismiss().call();
    EXPECT_EQ(hud.state().phase(), DynamicIslandPhase::mini());
}

TEST_F(FeedbackHandlerTest, WithReportingAFailureIsCapturedAndShownAsAReportCard)
{
    reportingStarted = true;
    reportEmail = "ada@example.org";
    auto handler = make();
    handler->handleFailure(kModel, InferenceError::providerUnavailable("Built-in speech recognition provider is unavailable."),
                           WarmupSource::settingsSwitch);
    async::drainEvents();

    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].category, "warmup");
    EXPECT_EQ(captured[0].providerName, "On-device");
    EXPECT_EQ(captured[0].providerModel, kModel);
    EXPECT_EQ(captured[0].logFilePath, log.logger()->logFilePath());
    EXPECT_EQ(hud.state().phase(),
              DynamicIslandPhase::errorReport("Model failed to load",
                                              "qwen3-asr-0.6b-4bit: Built-in speech recognition provider is unavailable.",
                                              false));
    ASSERT_EQ(feedbacks.size(), 1u);
    EXPECT_EQ(feedbacks[0].message, "Auto-reported warmup error");
    EXPECT_EQ(feedbacks[0].name, std::nullopt);
    EXPECT_EQ(feedbacks[0].email, "ada@example.org");
    EXPECT_EQ(feedbacks[0].associatedEventId, "event-42");
}

TEST_F(FeedbackHandlerTest, AnEmptyReportEmailSendsNoEmail)
{
    reportingStarted = true;
    auto handler = make();
    handler->handleFailure(kModel, InferenceError::timeout(), WarmupSource::background);
    async::drainEvents();

    ASSERT_EQ(feedbacks.size(), 1u);
    EXPECT_EQ(feedbacks[0].email, std::nullopt);
}

TEST_F(FeedbackHandlerTest, ACancellationIsOnlyLogged)
{
    reportingStarted = true;
    auto handler = make();
    handler->handleFailure(kModel, InferenceError::cancelled(), WarmupSource::foreground);
    async::drainEvents();

    EXPECT_EQ(log.messages(), Calls{"Warmup cancelled (source=foreground, model=qwen3-asr-0.6b-4bit)"});
    EXPECT_TRUE(hud.calls().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(captured.empty());
}

TEST_F(FeedbackHandlerTest, AnUnwrittenReportLeavesNoDiagnosticsLine)
{
    reportPath.reset();
    auto handler = make();
    handler->handleFailure(kModel, InferenceError::timeout(), WarmupSource::background);
    async::drainEvents();

    EXPECT_TRUE(log.messagesStartingWith("Warmup diagnostics:").empty());
    EXPECT_EQ(hud.state().phase().kind(), DynamicIslandPhase::Kind::Error);
}

} // namespace
