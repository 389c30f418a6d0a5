// The transcription settings model over a real settings store on in-memory
// defaults whose writes are counted key by key.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "quillo/async/MainThread.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

using domain::ITNInstallState;
using settings::ProviderStore;
using settings::SettingsStore;
using settings::UserDefaults;
using ViewModel = TranscribeSettingsViewModel;

// The stores each test builds its model on. Members are declared in the order they depend on each
// other, and a test declares its model after the harness so that the model is destroyed first. The
// write observer keeps a pointer to this object, so a harness must stay where it is once counting
// has begun.
struct Harness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    ProviderStore providers{*defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(*defaults, providers);
    // The transparent comparison lets writesOf look up a string_view without building a string.
    std::map<std::string, int, std::less<>> writes;

    // Counts writes from here on.
    void countWrites()
    {
        // Drops earlier counts, so a test can prepare the store first and then count only what the
        // model does.
        writes.clear();
        defaults->setWriteObserver([this](std::string_view key, const settings::DefaultsValue *) {
            ++writes[std::string(key)];
        });
    }
    // Gives 0 for a key that was never written. It uses find because indexing would add the key
    // and spoil the checks that the map is empty or holds one key.
    int writesOf(std::string_view key) const
    {
        const auto it = writes.find(key);
        return it == writes.end() ? 0 : it->second;
    }
};

// --- language labels ---------------------------------------------------------------

struct LabelCase {
    const char *name;
    const char *code;
    const char *label;
};

// Each row of the table below becomes a test of its own, named after the row.
class LanguageLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LanguageLabels, ShowsTheStoredCodeAs)
{
    EXPECT_EQ(ViewModel::uiLanguageLabel(GetParam().code), GetParam().label);
}

// Case and surrounding white space don't count, and a known two-letter code at the start is
// enough: "  ZH-cn \n" is read as zh, and even "enx" as en. Full words must be known besides,
// since "german" and "spanish" don't begin with de and es. Whatever matches nothing, such as "pt",
// shows as "Auto-detect", just as an empty code does.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageLabels,
    ::testing::Values(LabelCase{"region_code_in_capitals_with_spaces", "  ZH-cn \n", "Chinese"},
                      LabelCase{"full_word_english", "english", "English"},
                      LabelCase{"two_letter_german", "de", "German"},
                      LabelCase{"underscore_region", "en_US", "English"},
                      LabelCase{"japanese_word", "Japanese", "Japanese"},
                      LabelCase{"korean_code", "ko", "Korean"},
                      LabelCase{"spanish_code", "es-419", "Spanish"},
                      LabelCase{"french_word", "FRENCH", "French"},
                      LabelCase{"auto_in_capitals", "AUTO", "Auto-detect"},
                      LabelCase{"auto_detect_word", "auto-detect", "Auto-detect"},
                      LabelCase{"empty", "", "Auto-detect"},
                      LabelCase{"blank", " \t\n", "Auto-detect"},
                      LabelCase{"unknown_code_pt", "pt", "Auto-detect"},
                      LabelCase{"unknown_word_italian", "italian", "Auto-detect"},
                      LabelCase{"any_code_with_a_known_prefix", "enx", "English"},
                      LabelCase{"word_after_prefix_rows", "german", "German"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LanguageCodes, EveryLabelRoundTripsThroughItsCode)
{
    for (const char *label : {"Auto-detect", "Chinese", "English", "Japanese", "Korean", "Spanish", "French", "German"})
        EXPECT_EQ(ViewModel::uiLanguageLabel(ViewModel::languageCode(label)), label) << label;
    // The round trip alone would accept any code that reads as "Auto-detect", so the empty one is
    // pinned here. An unknown label gives the same code.
    EXPECT_EQ(ViewModel::languageCode("Auto-detect"), "");
    EXPECT_EQ(ViewModel::languageCode("Klingon"), "");
}

// --- hydration and write-back ------------------------------------------------------

TEST(TranscribeSettingsHydration, CopiesTheStoreAndWritesNothing)
{
    Harness h;
    // The values are stored before the model exists, because it copies them when it is built. The
    // spaces and the region show whether the model tidies the stored code; it may show "English"
    // but must leave the text in the store as it is.
    h.settings->setLanguage(" en-US ");
    h.settings->setTextReplacementEnabled(true);
    h.settings->setTextReplacementDSL("a -> b");
    h.settings->setITNEnabled(true);
    h.settings->setStreamingSubtitleHUDEnabled(false);
    h.settings->setITNInstallState(ITNInstallState::unavailable("missing tagger"));
    h.countWrites();

    ViewModel vm(*h.settings);
    // A write put off to a later turn of the main loop would be missed without this.
    async::drainEvents();

    EXPECT_EQ(vm.selectedLanguage(), "English");
    EXPECT_TRUE(vm.textReplacementsEnabled());
    EXPECT_EQ(vm.textReplacementRules(), "a -> b");
    EXPECT_TRUE(vm.numberFormattingEnabled());
    EXPECT_FALSE(vm.streamingHUDEnabled());
    EXPECT_EQ(vm.itnInstallState(), ITNInstallState::unavailable("missing tagger"));
    EXPECT_FALSE(vm.showTextReplacements());
    // The streamed part is evaluated only when the check fails, and then the map has a first key
    // to name.
    EXPECT_TRUE(h.writes.empty()) << h.writes.begin()->first;
    EXPECT_EQ(h.settings->language(), " en-US ");
}

TEST(TranscribeSettingsHydration, DefaultsShowThePlaceholdersTheStoreHolds)
{
    Harness h;
    ViewModel vm(*h.settings);
    EXPECT_EQ(vm.selectedLanguage(), "Auto-detect");
    EXPECT_FALSE(vm.textReplacementsEnabled()); // the placeholder is true; the store's false wins
    EXPECT_TRUE(vm.streamingHUDEnabled());
    // Compared with the store and not with a fixed text, so the default rules can change without
    // breaking this test.
    EXPECT_EQ(vm.textReplacementRules(), h.settings->textReplacementDSL());
}

// One row per mirrored property: an equal assignment is silent and writes
// nothing; a new value notifies once and is stored under its key at once.
struct WriteCase {
    const char *name;
    const char *key;
    void (*assignEqual)(ViewModel &);
    void (*assignNew)(ViewModel &);
    // Text made by SIGNAL(), which lets a table row carry the signal. A misspelt name is not
    // caught by the compiler: the spy would stay at 0 and fail the test where it expects 1.
    const char *signal;
    // Tells whether the store now holds the value that assignNew sets.
    bool (*stored)(const SettingsStore &);
};

class WriteBack : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBack, OneStoreWritePerChangedValue)
{
    const auto &c = GetParam();
    Harness h;
    ViewModel vm(*h.settings);
    // Work queued while the model was built is finished before counting starts, so it can't be
    // mistaken for an effect of the assignments.
    async::drainEvents();
    h.countWrites();
    QSignalSpy spy(&vm, c.signal);

    c.assignEqual(vm);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(h.writesOf(c.key), 0);

    c.assignNew(vm);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(h.writesOf(c.key), 1);
    EXPECT_TRUE(c.stored(*h.settings));

    c.assignNew(vm); // again: equal now
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(h.writesOf(c.key), 1);
    async::drainEvents();
    // Looks at all keys, after queued work has run too, so a property that also touched another
    // setting would fail here.
    EXPECT_EQ(h.writes.size(), 1u) << "only " << c.key << " is written";
}

// assignEqual has to match what a model over untouched defaults shows: both of the first switches
// off, live text on, the rules as loaded and "Auto-detect". If a default changes, its row must
// change as well. For live text the new value is false, hence the negation in its last lambda.
INSTANTIATE_TEST_SUITE_P(
    Properties, WriteBack,
    ::testing::Values(
        WriteCase{"text_replacements", "textReplacementEnabled",
                  [](ViewModel &vm) { vm.setTextReplacementsEnabled(false); },
                  [](ViewModel &vm) { vm.setTextReplacementsEnabled(true); },
                  SIGNAL(textReplacementsEnabledChanged()),
                  [](const SettingsStore &s) { return s.textReplacementEnabled(); }},
        WriteCase{"number_formatting", "itnEnabled", [](ViewModel &vm) { vm.setNumberFormattingEnabled(false); },
                  [](ViewModel &vm) { vm.setNumberFormattingEnabled(true); },
                  SIGNAL(numberFormattingEnabledChanged()), [](const SettingsStore &s) { return s.itnEnabled(); }},
        WriteCase{"live_text", "streamingSubtitleHUDEnabled", [](ViewModel &vm) { vm.setStreamingHUDEnabled(true); },
                  [](ViewModel &vm) { vm.setStreamingHUDEnabled(false); }, SIGNAL(streamingHUDEnabledChanged()),
                  [](const SettingsStore &s) { return !s.streamingSubtitleHUDEnabled(); }},
        WriteCase{"rules_whole_text_per_keystroke", "textReplacementDSL",
                  [](ViewModel &vm) { vm.setTextReplacementRules(vm.textReplacementRules()); },
                  [](ViewModel &vm) { vm.setTextReplacementRules("x"); },
                  SIGNAL(textReplacementRulesChanged()),
                  [](const SettingsStore &s) { return s.textReplacementDSL() == "x"; }},
        WriteCase{"language_picked_in_the_list", "language", [](ViewModel &vm) { vm.setSelectedLanguage("Auto-detect"); },
                  [](ViewModel &vm) { vm.setSelectedLanguage("Japanese"); }, SIGNAL(selectedLanguageChanged()),
                  [](const SettingsStore &s) { return s.language() == "ja"; }}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TranscribeSettingsWriteBack, TypingOneCharacterStoresTheWholeRuleText)
{
    Harness h;
    h.settings->setTextReplacementDSL("a -> b");
    ViewModel vm(*h.settings);
    h.countWrites();
    vm.setTextReplacementRules("a -> bc");
    EXPECT_EQ(h.writesOf("textReplacementDSL"), 1);
    // Read from the defaults directly, which also pins the key the text is kept under.
    EXPECT_EQ(h.defaults->string("textReplacementDSL"), "a -> bc");
}

TEST(TranscribeSettingsWriteBack, PickingTheLabelTheStoreAlreadyShowsKeepsItsCode)
{
    Harness h;
    h.settings->setLanguage("zh-Hans");
    ViewModel vm(*h.settings);
    h.countWrites();
    // "zh-Hans" already shows as "Chinese", so this is an equal assignment and writes nothing.
    // Storing a code made from the label could lose the script part. The two later picks change
    // the label and account for the two writes.
    vm.setSelectedLanguage("Chinese");
    EXPECT_EQ(h.writesOf("language"), 0);
    vm.setSelectedLanguage("Auto-detect");
    EXPECT_EQ(h.settings->language(), "");
    vm.setSelectedLanguage("German");
    EXPECT_EQ(h.settings->language(), "de");
    EXPECT_EQ(h.writesOf("language"), 2);
}

TEST(TranscribeSettingsWriteBack, NavigationFlagIsNeverStored)
{
    Harness h;
    ViewModel vm(*h.settings);
    h.countWrites();
    // The flag behaves like the stored properties in one respect: a repeated value sends no second
    // signal.
    QSignalSpy spy(&vm, &ViewModel::showTextReplacementsChanged);
    vm.setShowTextReplacements(true);
    vm.setShowTextReplacements(true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(h.writes.empty());
    // A new model starts with the page closed, whatever the last one had.
    ViewModel next(*h.settings);
    EXPECT_FALSE(next.showTextReplacements());
}

// --- the number-formatting notice ------------------------------------------------------

struct NoticeCase {
    const char *name;
    bool enabled;
    ITNInstallState state;
    // Holds no value when no notice is to be shown, which differs from an empty text.
    std::optional<std::string> notice;
};

class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, FollowsTheSwitchAndTheAssets)
{
    const auto &c = GetParam();
    Harness h;
    // Both values go in before the model is built, so the notice is worked out from the hydrated
    // state alone, without any change signal.
    h.settings->setITNEnabled(c.enabled);
    h.settings->setITNInstallState(c.state);
    ViewModel vm(*h.settings);
    EXPECT_EQ(vm.numberFormattingUnavailableReason(), c.notice);
}

// The switch decides first: while it is off, no state brings up a notice. While it is on, unknown
// gives a fixed text, unavailable passes its own reason on, and ready gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, Notice,
    ::testing::Values(
        NoticeCase{"on_unknown_is_checking", true, ITNInstallState::unknown(), "Checking bundled ITN assets…"},
        NoticeCase{"on_unavailable_gives_the_reason", true, ITNInstallState::unavailable("No tagger."), "No tagger."},
        NoticeCase{"on_ready_says_nothing", true, ITNInstallState::ready(), std::nullopt},
        NoticeCase{"off_unknown_says_nothing", false, ITNInstallState::unknown(), std::nullopt},
        NoticeCase{"off_unavailable_says_nothing", false, ITNInstallState::unavailable("No tagger."), std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TranscribeSettingsNotice, ToldWhenEitherSourceChangesIt)
{
    Harness h;
    ViewModel vm(*h.settings);
    // The notice is derived from the switch and the install state, so either setter may have to
    // announce it, but only if the result differs. In the last step the assets are ready and the
    // notice is absent before and after, so the count stays at 2.
    QSignalSpy spy(&vm, &ViewModel::numberFormattingUnavailableReasonChanged);
    vm.setNumberFormattingEnabled(true); // absent -> checking
    EXPECT_EQ(spy.count(), 1);
    vm.setITNInstallState(ITNInstallState::ready()); // checking -> absent
    EXPECT_EQ(spy.count(), 2);
    vm.setNumberFormattingEnabled(false); // absent stays absent
    EXPECT_EQ(spy.count(), 2);
}

// --- the normalisation mirror ------------------------------------------------------------

TEST(TranscribeSettingsMirror, AStoreChangeIsMirroredOnceOnTheMainLoop)
{
    Harness h;
    ViewModel vm(*h.settings);
    async::drainEvents();
    QSignalSpy enabled(&vm, &ViewModel::numberFormattingEnabledChanged);
    // Counting starts before the store is changed, so the one write expected below is the test's
    // own; a second would be the model's echo.
    h.countWrites();

    h.settings->setITNEnabled(true); // from elsewhere, for one the control API
    EXPECT_FALSE(vm.numberFormattingEnabled()) << "mirrored in a later turn, not inside the store's change";
    async::drainEvents();
    EXPECT_TRUE(vm.numberFormattingEnabled());
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(h.writesOf("itnEnabled"), 1) << "the model writes nothing back";
}

TEST(TranscribeSettingsMirror, TwoQuickChangesBothEndUpMirrored)
{
    Harness h;
    ViewModel vm(*h.settings);
    async::drainEvents();
    QSignalSpy states(&vm, &ViewModel::itnInstallStateChanged);

    // All three changes fall in one turn of the main loop. The model reads the store when the
    // queued sync runs, so "first" is never shown and the state changes once, from unknown to
    // ready, while the switch is picked up too.
    h.settings->setITNInstallState(ITNInstallState::unavailable("first"));
    h.settings->setITNInstallState(ITNInstallState::ready());
    h.settings->setITNEnabled(true);
    async::drainEvents();
    EXPECT_EQ(vm.itnInstallState(), ITNInstallState::ready());
    EXPECT_TRUE(vm.numberFormattingEnabled());
    EXPECT_EQ(states.count(), 1) << "the model only sees the settled value";

    // A further change after the sync has run shows that the mirror goes on working and isn't used
    // up by its first turn.
    h.settings->setITNInstallState(ITNInstallState::unavailable("second"));
    async::drainEvents();
    EXPECT_EQ(vm.itnInstallState(), ITNInstallState::unavailable("second"));
    EXPECT_EQ(states.count(), 2);
}

TEST(TranscribeSettingsMirror, OtherSettingsAreReadOnlyAtHydration)
{
    Harness h;
    ViewModel vm(*h.settings);
    // Both are changed after the model was built. Only number formatting and its install state are
    // followed from then on, so the old values must remain even when the events have run.
    h.settings->setStreamingSubtitleHUDEnabled(false);
    h.settings->setLanguage("fr");
    async::drainEvents();
    EXPECT_TRUE(vm.streamingHUDEnabled());
    EXPECT_EQ(vm.selectedLanguage(), "Auto-detect");
}

TEST(TranscribeSettingsMirror, NothingHappensAfterRelease)
{
    Harness h;
    auto vm = std::make_unique<ViewModel>(*h.settings);
    QSignalSpy destroyed(vm.get(), &QObject::destroyed);
    h.settings->setITNEnabled(true); // queues a sync
    vm.reset();                      // before it runs
    // The store changes again with the model gone, so neither this change nor the sync still
    // queued may reach the destroyed object.
    h.settings->setITNInstallState(ITNInstallState::ready());
    // Started after the test's own changes, so any write counted from here would come from
    // leftover work.
    h.countWrites();
    async::drainEvents();
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_TRUE(h.writes.empty());
}

} // namespace
} // namespace quillo::mainui::dashboard::viewmodels
