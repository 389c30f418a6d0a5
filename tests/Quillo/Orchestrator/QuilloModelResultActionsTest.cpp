// What an interaction leaves behind, on the model: the result card and its
// actions, "Ask AI", the five-minute last transcription on the manual clock,
// and the realtime provider that becomes the selection after the interaction.
#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include "ModelTestFixture.h"

namespace quillo::orchestrator::testing {
namespace {

using namespace std::chrono_literals;

// Fixed ids keep comparisons and log text predictable. The four differ in what scheduling makes of
// them: one built-in, two realtime cloud providers and one chat provider.
const AIProviderConfig kOnDevice{*Uuid::parse("AAAAAAAA-0000-0000-0000-00000000000A"), "On-device",
                                 BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig kCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig kRescuer{*Uuid::parse("DDDDDDDD-0000-0000-0000-00000000000D"), "Rescuer",
                                DashScopeRealtimeProviderConfig{"paraformer-realtime-v2"}};
const AIProviderConfig kChat{*Uuid::parse("EEEEEEEE-0000-0000-0000-00000000000E"), "Chat",
                             OpenAIChatProviderConfig{"https://chat.example/v1", "gpt"}};

// Options for a model on the panel HUD. Its state can then be read through fixture.panel, which
// the card tests need.
ModelFixtureOptions panelOptions()
{
    ModelFixtureOptions options;
    options.panelHUD = true;
    // Starts from a cloud selection with all four providers listed, so kCloud counts as already
    // selected while kOnDevice and kRescuer count as other choices.
    options.prepare = [](ModelFixture &fixture) {
        fixture.providers.setProviders({kCloud, kOnDevice, kRescuer, kChat});
        fixture.settingsStore.setTranscribeProviderId(kCloud.id);
    };
    return options;
}

// Builds one fixture per test with the panel and the provider list above. Each test therefore
// starts with kCloud selected and its own manual clock.
class ResultActionsTest : public ::testing::Test {
protected:
    ResultActionsTest() : fixture(panelOptions()) {}

    // Reads through fixture.panel on each call, so it is usable only with options that make a
    // panel.
    hud::DynamicIslandState &state() { return fixture.panel->state(); }
    QuilloModel &model() { return *fixture.model; }

    ModelFixture fixture;
};

// The result card.

TEST_F(ResultActionsTest, TheCardShowsTheTextAndItsActionsWork)
{
    // Each action puts the panel back to mini, which is why the card is shown again, with a new
    // text, before the next action is tried.
    model().showResultPopup("the kept text");
    EXPECT_EQ(state().phase(), hud::DynamicIslandPhase::result(QStringLiteral("the kept text")));
    // An unset action must end the test here, because each of the three is called further down.
    ASSERT_TRUE(state().onCopy());
    ASSERT_TRUE(state().onDismiss());
    ASSERT_TRUE(state().onAskAI());

    // Another text goes on the pasteboard first, so finding "the kept text" there afterwards can
    // only be the work of the copy action.
    fixture.pasteboard.userCopies("older");
    state().onCopy().call();
    EXPECT_EQ(fixture.pasteboard.plainText(), "the kept text");
    EXPECT_EQ(state().phase(), hud::DynamicIslandPhase::mini());

    model().showResultPopup("second");
    state().onDismiss().call();
    EXPECT_EQ(state().phase(), hud::DynamicIslandPhase::mini());

    model().showResultPopup("third");
    state().onAskAI().call();
    ASSERT_EQ(fixture.openedAddresses.size(), 1u);
    // The address is parsed and decoded instead of compared as a string, so this check is about
    // the text carried in q and not about how it is escaped.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(fixture.openedAddresses[0])))
                  .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QStringLiteral("third"));
    EXPECT_EQ(state().phase(), hud::DynamicIslandPhase::mini());
}

// The card can outlive the model, so its actions must notice that the model is gone instead of
// reaching into a destroyed object.
TEST_F(ResultActionsTest, TheCardsActionsDoNothingOnceTheModelIsGone)
{
    model().showResultPopup("text");
    // Both actions are copied while the model still exists, as they are called only after the
    // reset below.
    const auto copy = state().onCopy();
    const auto ask = state().onAskAI();
    // A copy action that still worked would replace "mine" with "text", and the check at the end
    // would show it.
    fixture.pasteboard.userCopies("mine");
    fixture.model.reset();
    copy.call();
    ask.call();
    EXPECT_EQ(fixture.pasteboard.plainText(), "mine");
    EXPECT_TRUE(fixture.openedAddresses.empty());
}

// Ask AI.

TEST_F(ResultActionsTest, AskAIKeepsTheWholeTextInTheQuery)
{
    // These texts hold characters with a meaning of their own in an address. Unescaped, "a&b=c+d"
    // would end q at "a" and add an item b, giving three query items instead of two, and the # in
    // the third text would cut off everything after it.
    for (const std::string text : {"a&b=c+d", "hello world", "50% #1 ?x/y", "中文 文本", "a;b,c"}) {
        SCOPED_TRACE(text);
        // Emptied on every pass, so the count of one and the address at index 0 belong to the
        // current text.
        fixture.openedAddresses.clear();
        model().handleAskAI(text);
        ASSERT_EQ(fixture.openedAddresses.size(), 1u);
        // Strict parsing refuses characters that must be escaped, such as a raw space. The default
        // tolerant mode would repair them and hide the mistake.
        const QUrl url(QString::fromStdString(fixture.openedAddresses[0]), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.host(), QStringLiteral("www.google.com"));
        EXPECT_EQ(url.path(), QStringLiteral("/search"));
        const QUrlQuery query(url);
        // Exactly q and udm. A third item would mean that part of the text had leaked out of q.
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QString::fromStdString(text));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("udm")), QStringLiteral("50"));
    }
    // No card was shown in this test, yet asking still leaves the panel in mini.
    EXPECT_EQ(state().phase(), hud::DynamicIslandPhase::mini());
}

TEST_F(ResultActionsTest, AskAIUsesTheHostSettingAndOpensNothingForABadOne)
{
    fixture.settingsStore.setAskAISearchHost("search.example.org");
    model().handleAskAI("question");
    ASSERT_EQ(fixture.openedAddresses.size(), 1u);
    // Compared as a whole string, so the https scheme, the /search path and the order of q before
    // udm are all fixed here.
    EXPECT_EQ(fixture.openedAddresses[0], "https://search.example.org/search?q=question&udm=50");

    // A card has to be up before the refused hosts are tried, otherwise there would be nothing to
    // show that a refusal leaves it in place.
    model().showResultPopup("question");
    // A space, a path and a query: none of the three is a bare host name, so no address may be
    // built from them.
    for (const std::string host : {"bad host", "evil.example/path", "host?x=1"}) {
        SCOPED_TRACE(host);
        fixture.settingsStore.setAskAISearchHost(host);
        model().handleAskAI("question");
        // The one address is still that of search.example.org from above. A refused host adds
        // nothing and does not fall back to the default host.
        EXPECT_EQ(fixture.openedAddresses.size(), 1u);
        EXPECT_EQ(state().phase().kind(), hud::DynamicIslandPhase::Kind::Result); // the card stays
    }
}

// Follows the setting through three places: the getter, the stored key and a second store that
// reads the same defaults.
TEST(AskAISettingTest, TheHostIsStoredAndAnEmptyOneMeansTheDefault)
{
    ModelFixture fixture;
    EXPECT_EQ(fixture.settingsStore.askAISearchHost(), "www.google.com");
    fixture.settingsStore.setAskAISearchHost("search.example.org");
    EXPECT_EQ(fixture.defaults->string("askAISearchHost"), std::optional<std::string>("search.example.org"));
    // A second store over the same defaults has no memory of the first, so the host it returns
    // must have come from what was stored.
    settings::SettingsStore reloaded(*fixture.defaults, fixture.providers, [] { return std::optional<std::int64_t>(); },
                                     nullptr);
    EXPECT_EQ(reloaded.askAISearchHost(), "search.example.org");
    // Storing an empty host must not yield an empty host on reading, or the address built from it
    // would have none. The getter answers with the default instead.
    fixture.settingsStore.setAskAISearchHost("");
    EXPECT_EQ(fixture.settingsStore.askAISearchHost(), "www.google.com");
}

// The last transcription.

TEST_F(ResultActionsTest, TheLastTranscriptionExpiresAfterFiveMinutes)
{
    // Blanks and line breaks around the text are trimmed before it is kept, and the same call sets
    // the panel's flag for a last result.
    model().cacheLastTranscription("  dictated words \n");
    EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("dictated words"));
    EXPECT_TRUE(state().hasLastResult());
    // One second short of the limit. 299 s plus the 1 s below make 300 s, and the text is gone at
    // exactly that moment, not some time after it.
    fixture.clock.advance(299s);
    EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("dictated words"));
    EXPECT_TRUE(state().hasLastResult());
    fixture.clock.advance(1s);
    // The text and the panel's flag have to go together, or the panel would offer a result that
    // the model no longer has.
    EXPECT_FALSE(model().lastTranscription());
    EXPECT_FALSE(state().hasLastResult());
}

// The times count from the first caching: the second text arrives at 200 s and so expires at 500
// s. It must survive 300 s, when the first would have expired, and also 499 s.
TEST_F(ResultActionsTest, ANewerResultRestartsTheFiveMinutes)
{
    model().cacheLastTranscription("first");
    fixture.clock.advance(200s);
    model().cacheLastTranscription("second");
    fixture.clock.advance(100s); // the first one's expiry is due now
    EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("second"));
    EXPECT_TRUE(state().hasLastResult());
    // 200 + 100 + 199 = 499 s since the first text, which is 299 s since the second.
    fixture.clock.advance(199s);
    EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("second"));
    fixture.clock.advance(1s);
    EXPECT_FALSE(model().lastTranscription());
    EXPECT_FALSE(state().hasLastResult());
}

// A text that is blank after trimming is ignored altogether. It sets no flag when nothing is kept,
// and it neither replaces nor clears a text that is.
TEST_F(ResultActionsTest, ABlankTextIsNotCached)
{
    model().cacheLastTranscription(" \n ");
    EXPECT_FALSE(model().lastTranscription());
    EXPECT_FALSE(state().hasLastResult());

    model().cacheLastTranscription("kept");
    model().cacheLastTranscription("   \n");
    EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("kept"));
    EXPECT_TRUE(state().hasLastResult());
    // The manual clock has not moved since "kept" was cached, so 300 s bring that text exactly to
    // its expiry.
    fixture.clock.advance(300s); // the blank one restarted nothing
    EXPECT_FALSE(model().lastTranscription());
}

// Without the panel option the model talks to the recording HUD, whose last-result flag stays
// false. Keeping the text and letting it expire do not depend on the panel.
TEST(LastTranscriptionTest, WithAnotherHUDTheTextIsStillKeptAndExpires)
{
    ModelFixture fixture;
    fixture.model->cacheLastTranscription("words");
    EXPECT_EQ(fixture.model->lastTranscription(), std::optional<std::string>("words"));
    EXPECT_FALSE(fixture.recordingHUD.state().hasLastResult());
    fixture.clock.advance(300s);
    EXPECT_FALSE(fixture.model->lastTranscription());
}

// The deferred provider choice.

TEST_F(ResultActionsTest, OnlyAnotherTranscriptionProviderIsScheduled)
{
    // A chat provider cannot become the transcription selection, so it never gets as far as being
    // pending.
    model().scheduleRecoveredRealtimeProviderSelection(kChat);
    EXPECT_FALSE(model().deferredRecoveredRealtimeProvider());
    model().scheduleRecoveredRealtimeProviderSelection(kCloud); // already selected
    EXPECT_FALSE(model().deferredRecoveredRealtimeProvider());
    // There is one pending place, not a queue: kOnDevice is accepted first and then gives way to
    // kRescuer.
    model().scheduleRecoveredRealtimeProviderSelection(kOnDevice);
    model().scheduleRecoveredRealtimeProviderSelection(kRescuer); // replaces the earlier one
    ASSERT_TRUE(model().deferredRecoveredRealtimeProvider());
    EXPECT_EQ(model().deferredRecoveredRealtimeProvider()->id, kRescuer.id);
}

// Applying is refused while a session runs, so the provider does not change under a dictation in
// progress. Finishing the same session then applies the choice without a further call.
TEST_F(ResultActionsTest, ThePendingProviderIsAppliedOnlyOnceTheInteractionIsOver)
{
    model().beginPushToTalkSessionState(4, std::nullopt, std::nullopt);
    model().scheduleRecoveredRealtimeProviderSelection(kRescuer);
    // Asked for directly with session 4 still open. The selection must stay on kCloud and the
    // pending provider must survive the call, since it is applied below.
    model().applyDeferredRecoveredRealtimeProviderSelectionIfNeeded();
    EXPECT_EQ(fixture.settingsStore.transcribeProviderId(), kCloud.id);

    model().finishInteraction(4, true, true);
    EXPECT_EQ(fixture.settingsStore.transcribeProviderId(), kRescuer.id);
    // A cloud provider chosen this way also becomes the last cloud choice, unlike the on-device
    // one in the next test.
    EXPECT_EQ(fixture.settingsStore.lastCloudTranscribeProviderId(), kRescuer.id);
    EXPECT_FALSE(model().deferredRecoveredRealtimeProvider());
    // The whole list is compared, so the change of provider has to be logged exactly once, with
    // the id in upper case.
    EXPECT_EQ(fixture.messagesStartingWith("Realtime recovery:"),
              std::vector<std::string>{"Realtime recovery: persisted provider selection provider=Rescuer "
                                       "id=DDDDDDDD-0000-0000-0000-00000000000D"});
}

TEST_F(ResultActionsTest, AnOnDeviceProviderLeavesTheLastCloudChoiceAlone)
{
    // Set explicitly, so that the check at the end compares with a known value and not with
    // whatever was there before.
    fixture.settingsStore.setLastCloudTranscribeProviderId(kCloud.id);
    model().scheduleRecoveredRealtimeProviderSelection(kOnDevice);
    // No session was begun in this test. Finishing with id 0 is enough to apply what is pending.
    model().finishInteraction(0, true, true);
    EXPECT_EQ(fixture.settingsStore.transcribeProviderId(), kOnDevice.id);
    EXPECT_EQ(fixture.settingsStore.lastCloudTranscribeProviderId(), kCloud.id);
}

// The pending provider is looked up again when it is applied. If it has left the list, the
// selection stays, the pending place is emptied and nothing is logged, so the id of a deleted
// provider never gets selected.
TEST_F(ResultActionsTest, AProviderDeletedMeanwhileIsDroppedSilently)
{
    model().scheduleRecoveredRealtimeProviderSelection(kRescuer);
    fixture.providers.setProviders({kCloud, kOnDevice});
    model().finishInteraction(0, true, true);
    EXPECT_EQ(fixture.settingsStore.transcribeProviderId(), kCloud.id);
    EXPECT_FALSE(model().deferredRecoveredRealtimeProvider());
    EXPECT_TRUE(fixture.messagesStartingWith("Realtime recovery:").empty());
}

// The note is added only when a provider is pending and more than one attempt was made. Each row
// changes one of the things that decide this or shape the text.
TEST_F(ResultActionsTest, FailuresAfterSeveralAttemptsMentionTheComingProvider)
{
    const std::string note = "Future sessions will use Rescuer.";
    // Takes the detail out of an inference error. Any other kind of error gives "<other>", so a
    // wrong kind shows up as a readable mismatch and not as a null access.
    const auto reasonOf = [](const core::TranscriptionSessionError &error) {
        const auto *inference = std::get_if<InferenceError>(&error);
        return inference ? inference->detail() : std::string("<other>");
    };
    const auto unavailable = [](std::string reason) {
        return core::TranscriptionSessionError(InferenceError::providerUnavailable(std::move(reason)));
    };

    // Nothing pending: unchanged.
    EXPECT_EQ(reasonOf(model().decorateManagedRealtimeFailureForDeferredSelection(unavailable("Down."), 2)), "Down.");

    model().scheduleRecoveredRealtimeProviderSelection(kRescuer);
    // The rows cover a reason that ends in a full stop, one that lacks it and gets one, an empty
    // one that therefore becomes just a full stop and the note, one that already holds the note
    // and must not get it twice, and a single attempt, which stays unchanged.
    struct Case {
        const char *reason;
        int attempts;
        std::string expected;
    };
    for (const auto &c : std::vector<Case>{{"Service down.", 2, "Service down. " + note},
                                           {"Service down", 3, "Service down. " + note},
                                           {"", 2, ". " + note},
                                           {"Already said. Future sessions will use Rescuer.", 2,
                                            "Already said. Future sessions will use Rescuer."},
                                           {"Service down.", 1, "Service down."}}) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(reasonOf(model().decorateManagedRealtimeFailureForDeferredSelection(unavailable(c.reason),
                                                                                      c.attempts)),
                  c.expected);
    }
    // Two attempts and a pending provider would be enough for the note, yet a timeout must keep
    // its kind, because a caller may tell errors apart by it.
    const auto timeout = model().decorateManagedRealtimeFailureForDeferredSelection(InferenceError::timeout(), 2);
    ASSERT_TRUE(std::holds_alternative<InferenceError>(timeout));
    EXPECT_EQ(std::get<InferenceError>(timeout).kind(), InferenceError::Kind::timeout);
}

} // namespace
} // namespace quillo::orchestrator::testing
