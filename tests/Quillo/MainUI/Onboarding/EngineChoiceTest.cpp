// The engine setup step's cards and the selection it writes: the seeded
// providers, two DashScope providers, no Volcengine provider, the on-device
// card, and the 8 GiB threshold of the on-device card.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quillo/mainui/onboarding/EngineChoice.h"
#include "quillo/mainui/onboarding/OnboardingSetupModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::mainui::onboarding {
namespace {

using app::MLXCompatibilityStatus;
// The shift starts from a 64-bit value because shifting a 32-bit int by 33 places would be
// undefined. The result is 8,589,934,592 bytes.
constexpr std::uint64_t k8GiB = std::uint64_t{1} << 33;

// The id is random on each call, so two providers with equal settings can still be told apart by
// id.
AIProviderConfig provider(std::string name, ProviderKind kind) { return {Uuid::random(), std::move(name), std::move(kind)}; }

// Reduces the cards to their engines in display order, so one comparison checks which cards exist
// and how they are sorted.
std::vector<EngineType> engines(const MLXCompatibilityStatus &status)
{
    std::vector<EngineType> list;
    for (const auto &card : onboardingEngineCards(status))
        list.push_back(card.engine);
    return list;
}

TEST(OnboardingEngineCards, OnDeviceCardNeedsTheTensorBackendAndEightGiB)
{
    const std::vector cloud{EngineType::dashscope, EngineType::volcengine};
    const std::vector all{EngineType::dashscope, EngineType::volcengine, EngineType::mlx};
    // The limit is inclusive: 8,589,934,592 bytes give the third card, and one byte less takes it
    // away. In the last case 32 GiB do not make up for a false first argument.
    EXPECT_EQ(engines(MLXCompatibilityStatus::evaluate(true, k8GiB)), all);
    EXPECT_EQ(engines(MLXCompatibilityStatus::evaluate(true, k8GiB - 1)), cloud);
    EXPECT_EQ(engines(MLXCompatibilityStatus::evaluate(false, 4 * k8GiB)), cloud);

    // A status built directly as compatible gives three cards, which the fixed indexes 0 to 2
    // below rely on.
    const auto cards = onboardingEngineCards(MLXCompatibilityStatus::Compatible{});
    EXPECT_EQ(cards[0].title, "Lirant");
    EXPECT_TRUE(cards[0].recommended);
    EXPECT_EQ(cards[1].title, "Ondrix");
    EXPECT_FALSE(cards[1].dimmed);
    EXPECT_EQ(cards[2].title, "On-device");
    EXPECT_TRUE(cards[2].dimmed);
    EXPECT_EQ(cards[2].note, "Available in Settings");
}

TEST(OnboardingEngineSelection, TakesTheFirstProviderOfTheEngineInStoredOrder)
{
    // A and B carry the same configuration, so only the id in the result shows which of them was
    // picked.
    const auto dashA = provider("A", DashScopeRealtimeProviderConfig{"m"});
    const auto dashB = provider("B", DashScopeRealtimeProviderConfig{"m"});
    const auto volc = provider("V", VolcengineRealtimeProviderConfig{});
    const auto openai = provider("O", OpenAIRealtimeProviderConfig{"wss://example.test", "m"});
    const auto local = provider("L", BuiltinProviderConfig{"turbo"});

    // In the expected selection the first value says whether a provider was found and the second
    // is its id, or nullopt when there was none.
    struct Case {
        const char *name;
        EngineType engine;
        std::vector<AIProviderConfig> providers;
        EngineSelection expected;
    };
    // In the first row B is stored before A and after an OpenAI provider, so B's id proves that
    // list order decides, not the name, and that other kinds are passed over. In the last row a
    // builtin provider is in the list, and the on-device engine still selects nothing.
    const std::vector<Case> cases{
        {"two DashScope providers: the first", EngineType::dashscope, {openai, dashB, volc, dashA}, {true, dashB.id}},
        {"Volcengine", EngineType::volcengine, {dashA, volc}, {true, volc.id}},
        {"no Volcengine provider", EngineType::volcengine, {dashA, openai, local}, {false, std::nullopt}},
        {"another cloud kind is not DashScope", EngineType::dashscope, {openai, volc}, {false, std::nullopt}},
        {"empty list", EngineType::dashscope, {}, {false, std::nullopt}},
        {"on-device is never chosen here", EngineType::mlx, {local, dashA}, {false, std::nullopt}},
    };
    for (const auto &c : cases) {
        // Adds the row's name to any failure below, since all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyEngineSelection(c.engine, c.providers), c.expected);
    }
}

// Runs the setup step on real stores over in-memory defaults. The members are built from top to
// bottom and each store takes references to the ones above it, so their order must stay. Steps are
// created inside the tests and therefore go away before the stores they use.
class OnboardingSetup : public ::testing::Test {
protected:
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    // The store has its own status callback, which keeps answering compatible. The status given to
    // makeStep is separate, so a test can change the cards without touching the stored providers.
    settings::ProviderStore providers{*defaults, [] { return MLXCompatibilityStatus{MLXCompatibilityStatus::Compatible{}}; },
                                      nullptr};
    settings::SettingsStore settings{*defaults, providers};
    // Collects each value the step reports, in order. Comparing the whole list also catches a
    // missing or an extra report.
    std::vector<bool> reports;

    // Building a step already applies a selection and reports once, so callers find one entry in
    // the reports before they select anything. The callback captures the fixture, which must
    // outlive the step.
    std::unique_ptr<OnboardingSetupModel> makeStep(MLXCompatibilityStatus onDevice = MLXCompatibilityStatus::Compatible{})
    {
        return std::make_unique<OnboardingSetupModel>(providers, settings, onDevice,
                                                      [this](bool value) { reports.push_back(value); });
    }
    // Finds the expected provider without calling applyEngineSelection, so the tests do not take
    // their expected ids from the code they check. It returns a copy, which stays usable after the
    // provider list is replaced. The on-device engine yields nullopt, because the check below
    // knows only the two cloud kinds.
    std::optional<AIProviderConfig> first(EngineType engine) const
    {
        for (const auto &p : providers.providers(AIProviderType::transcribe))
            if (ProviderResolverCheck(engine, p))
                return p;
        return std::nullopt;
    }
    static bool ProviderResolverCheck(EngineType engine, const AIProviderConfig &p)
    {
        return (engine == EngineType::dashscope && p.kind.kindCase() == ProviderKind::Case::dashscopeRealtime) ||
               (engine == EngineType::volcengine && p.kind.kindCase() == ProviderKind::Case::volcengineRealtime);
    }
};

TEST_F(OnboardingSetup, SeededProvidersSelectDashScopeOnAppearAndVolcengineOnATap)
{
    const auto dash = first(EngineType::dashscope);
    const auto volc = first(EngineType::volcengine);
    // Both optionals are dereferenced further down, so the test has to stop here if either is
    // empty.
    ASSERT_TRUE(dash && volc) << "the store seeds both cloud presets";
    // With no stored choice, the step has to pick a provider itself when it is built.
    settings.setTranscribeProviderId(std::nullopt);

    auto step = makeStep();
    EXPECT_EQ(step->selectedEngine(), QStringLiteral("dashscope"));
    EXPECT_EQ(settings.transcribeProviderId(), dash->id);
    EXPECT_EQ(reports, (std::vector{true}));

    step->select(QStringLiteral("volcengine"));
    EXPECT_EQ(step->selectedEngine(), QStringLiteral("volcengine"));
    EXPECT_EQ(settings.transcribeProviderId(), volc->id);
    step->select(QStringLiteral("volcengine")); // the selected card again applies again
    // One report comes from building the step and one from each of the two selections, although
    // the second selection changed nothing.
    EXPECT_EQ(reports, (std::vector{true, true, true}));
}

// Showing the step over a stored choice keeps it, whatever its kind, until a
// card is picked; a choice whose provider is gone is replaced as before.
TEST_F(OnboardingSetup, AStoredChoiceIsKeptWhenTheStepIsShownAgain)
{
    const auto dash = first(EngineType::dashscope);
    const auto volc = first(EngineType::volcengine);
    std::optional<AIProviderConfig> onDevice;
    for (const auto &p : providers.providers(AIProviderType::transcribe))
        if (p.kind.kindCase() == ProviderKind::Case::builtin)
            onDevice = p;
    ASSERT_TRUE(dash && volc && onDevice);
    const AIProviderConfig own{Uuid::random(), "My realtime", OpenAIRealtimeProviderConfig{"ws://127.0.0.1:9", "rt"}};
    // setProviders replaces the whole list, so the new provider is appended to a copy that still
    // holds the seeded ones.
    auto stored = providers.providers();
    stored.push_back(own);
    providers.setProviders(stored);

    // The card and the stored id are separate expectations. For the user's own provider they
    // differ: the DashScope card is highlighted while the stored id remains that of the user's
    // provider.
    struct Case {
        const char *name;
        std::optional<Uuid> selection;
        const char *card;
        std::optional<Uuid> after;
    };
    const std::vector<Case> cases{
        {"Volcengine stays Volcengine", volc->id, "volcengine", volc->id},
        {"the user's own provider stays, with no card of its own", own.id, "dashscope", own.id},
        {"a provider no longer stored gives way to DashScope", Uuid::random(), "dashscope", dash->id},
        {"the on-device default of a fresh installation gives way to DashScope", onDevice->id, "dashscope", dash->id},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setTranscribeProviderId(c.selection);
        // The rows share the fixture's report list. Without clearing it, the second row would see
        // two entries instead of one.
        reports.clear();
        auto step = makeStep();
        EXPECT_EQ(step->selectedEngine(), QString::fromUtf8(c.card));
        EXPECT_EQ(settings.transcribeProviderId(), c.after);
        EXPECT_EQ(reports, (std::vector{true}));
    }

    // Keeping a stored choice applies only to showing the step. An explicit selection replaces
    // even the user's own provider.
    settings.setTranscribeProviderId(own.id);
    auto step = makeStep();
    step->select(QStringLiteral("volcengine"));
    EXPECT_EQ(settings.transcribeProviderId(), volc->id);
}

TEST_F(OnboardingSetup, TheOnDeviceCardAndUnknownEnginesChangeNothing)
{
    auto step = makeStep();
    // Read after the step is built, because building it may itself write a choice. From here on
    // the id must not move.
    const auto stored = settings.transcribeProviderId();
    step->select(QStringLiteral("mlx"));
    step->select(QStringLiteral("whisper"));
    EXPECT_EQ(step->selectedEngine(), QStringLiteral("dashscope"));
    EXPECT_EQ(settings.transcribeProviderId(), stored);
    // The single entry is from building the step, so a refused selection does not even report.
    EXPECT_EQ(reports, (std::vector{true}));
    EXPECT_EQ(step->cards().size(), 3);
    // This second step sends its own report, so it has to come after the check on the list of
    // reports.
    EXPECT_EQ(makeStep(MLXCompatibilityStatus::evaluate(true, k8GiB - 1))->cards().size(), 2);
}

TEST_F(OnboardingSetup, NoProviderForTheEngineSelectsTheCardButDisablesContinue)
{
    const auto dash = first(EngineType::dashscope);
    // Keeps every seeded provider except the Volcengine ones, so the DashScope choice still works.
    std::vector<AIProviderConfig> withoutVolcengine;
    for (const auto &p : providers.providers())
        if (p.kind.kindCase() != ProviderKind::Case::volcengineRealtime)
            withoutVolcengine.push_back(p);
    providers.setProviders(withoutVolcengine);

    auto step = makeStep();
    step->select(QStringLiteral("volcengine"));
    EXPECT_EQ(step->selectedEngine(), QStringLiteral("volcengine"));
    // The highlighted card moves to Volcengine, but the stored id stays on DashScope because there
    // is no provider to write. The false report is what tells the owner that it cannot continue.
    EXPECT_EQ(settings.transcribeProviderId(), dash->id);
    EXPECT_EQ(reports, (std::vector{true, false}));
    step->select(QStringLiteral("dashscope"));
    EXPECT_EQ(reports.back(), true);

    // With an empty list the new step reports false and leaves the stored id alone, even though
    // that id no longer matches a provider.
    providers.setProviders({});
    auto empty = makeStep();
    EXPECT_EQ(reports.back(), false);
    EXPECT_EQ(settings.transcribeProviderId(), dash->id);
}

} // namespace
} // namespace quillo::mainui::onboarding
