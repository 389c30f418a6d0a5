/*
 * Checks how SettingsStore loads, normalises, stores and announces preferences, looking both at
 * its getters and at the raw keys it leaves behind. Loading happens in the constructor and may
 * rewrite or remove keys at once, so tests that need earlier preferences seed them before they
 * open the store. Harness supplies the in-memory defaults, the provider list and two callbacks,
 * and keeps a journal of the writes that follow. Opening a second store on the same harness stands
 * for a restart. The last test does the same through a real file and a manually driven clock.
 */
#include "quillo/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

#include "quillo/async/ManualClock.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::settings;
namespace Keys = SettingsKeys;
using Status = app::MLXCompatibilityStatus;
using Kind = HotkeyConfig::TriggerKind;

namespace {

// One entry per write ("key") or removal ("-key").
using Journal = std::vector<std::string>;

// Must outlive the stores it opens: the callbacks and the write observer capture `this`, and the
// stores refer to `defaults` and `providers`. Declare it before the store in a test, so that it is
// destroyed after it. Within the struct, `defaults` comes before `providers` for the same reason.
struct Harness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::unique_ptr<ProviderStore> providers;
    // Collects the account names passed to the deletion callback; no real keychain item is
    // touched.
    std::vector<std::string> deletedKeychainItems;
    int fnReads = 0;
    // What the reader callback reports for the Fn key usage. Empty stands for a system without
    // such a setting.
    std::optional<std::int64_t> fnUsage;
    Journal journal;

    // Builds the provider list on the first call and returns the same one afterwards, so a status
    // given later is ignored. After `providerStore(Status(Status::NoMetal{}))`, a plain `open()`
    // still works on the list made without Metal.
    ProviderStore &providerStore(Status status = Status(Status::Compatible{}))
    {
        if (!providers)
            providers = std::make_unique<ProviderStore>(*defaults, [status] { return status; }, nullptr);
        return *providers;
    }

    // May be called again on the same harness: defaults and providers are kept, only the journal
    // starts over.
    std::unique_ptr<SettingsStore> open(Status status = Status(Status::Compatible{}))
    {
        // The order matters. The provider list is built first, so what it writes while seeding
        // stays out of the journal, and the observer is installed before SettingsStore is
        // constructed, so every write made during loading gets in.
        auto &store = providerStore(status);
        journal.clear();
        defaults->setWriteObserver([this](std::string_view key, const DefaultsValue *value) {
            // The observer passes a null value for a removal, which becomes the "-" prefix.
            journal.push_back((value ? "" : "-") + std::string(key));
        });
        return std::make_unique<SettingsStore>(
            *defaults, store,
            [this] {
                // Counting here lets a test tell a fresh read from a cached answer, and prove that
                // no read took place.
                ++fnReads;
                return fnUsage;
            },
            [this](std::string_view account) { deletedKeychainItems.emplace_back(account); });
    }

    // Decodes the stored bytes instead of asking the settings object, so a test sees what the next
    // start would find. A missing key and undecodable bytes both give nullopt.
    std::optional<HotkeyConfig> storedHotkey() const
    {
        const auto bytes = defaults->data(Keys::hotkeyConfig);
        if (!bytes)
            return std::nullopt;
        auto decoded = decodeHotkeyConfigBytes(*bytes);
        return decoded ? std::optional<HotkeyConfig>(*decoded) : std::nullopt;
    }
};

} // namespace

// The comparison is exact, so a new setting that writes on load, or a changed load order, has to
// be reflected in this list.
TEST(SettingsStoreFirstStart, WritesExactlyTheseKeysInThisOrder)
{
    Harness h;
    const auto settings = h.open();
    // The journal records writes, not changes, which is why "hotkeyConfig" may appear twice. The
    // speech threshold, hold threshold and server port are absent: their defaults are used without
    // being stored.
    const Journal expected = {
        "legacyProviderSecretCleanup.v1",
        "transcribeProviderId",
        "-migratedTranscribeProviderId",
        "hotkeyConfig",
        "hotkeyConfig",
        "-hotkeyKeyCode",
        "-hotkeyModifier",
        "muteSystemAudio",
        "showHUD",
        "playSound",
        "streamingSubtitleHUDEnabled",
        "reportEmail",
        "launchAtLogin",
        "-selectedMicrophone",
        "textReplacementEnabled",
        "hotwordCorrectionEnabled",
        "disableHotwordsInComposeMode",
        "itnEnabled",
        "-itnPackageURL",
        "textReplacementDSL",
        "controlServerEnabled",
        "controlServerInitialized",
        "onboardingCompleted",
    };
    EXPECT_EQ(h.journal, expected);

    // With a compatible status the built-in provider is seeded at the front of the list.
    const auto builtin = h.providers->providers().front();
    EXPECT_EQ(settings->transcribeProviderId(), builtin.id) << "the seeded built-in provider is adopted";
    EXPECT_EQ(h.defaults->string(Keys::transcribeProviderId), builtin.id.toString());
    EXPECT_EQ(h.storedHotkey(), HotkeyConfig::defaultPushToTalk());
    EXPECT_EQ(h.defaults->string(Keys::textReplacementDSL), domain::TextReplacementEngine::defaultPunctuationDSL());
    EXPECT_EQ(h.deletedKeychainItems, (std::vector<std::string>{"openAIAPIKey"}));
    // These defaults are visible only through the getters, since loading wrote no key for the
    // first three.
    EXPECT_EQ(settings->holdThresholdMs(), 200);
    EXPECT_EQ(settings->vadThreshold(), -42.0f);
    EXPECT_EQ(settings->controlServerPort(), 51888);
    EXPECT_TRUE(settings->controlServerEnabled());
    EXPECT_EQ(settings->itnInstallState(), domain::ITNInstallState::unknown());
}

// An incompatible status keeps the built-in provider out of the list. The id then stays empty and
// unstored, while the lookup still falls back to a provider that can transcribe.
TEST(SettingsStoreFirstStart, WithoutTheBuiltinProviderNothingIsSelected)
{
    Harness h;
    const auto settings = h.open(Status(Status::NoMetal{}));
    EXPECT_EQ(settings->transcribeProviderId(), std::nullopt);
    EXPECT_FALSE(h.defaults->contains(Keys::transcribeProviderId));
    ASSERT_TRUE(settings->transcribeProvider());
    EXPECT_EQ(settings->transcribeProvider()->name, "Lirant");
}

// Each store is destroyed before the next one opens, but the defaults remain, so the marker
// written by the first load stops the second from deleting again: two starts, one deletion.
TEST(SettingsStoreLoad, KeychainCleanupRunsOnlyUntilItsMarkerIsSet)
{
    Harness h;
    { const auto first = h.open(); }
    { const auto second = h.open(); }
    EXPECT_EQ(h.deletedKeychainItems.size(), 1u);

    Harness upgraded; // an older release's preferences: no marker yet
    // Any older preference will do here. The missing marker alone decides that the cleanup runs,
    // and the existing value has to survive it.
    upgraded.defaults->setBool(Keys::onboardingCompleted, true);
    const auto settings = upgraded.open();
    EXPECT_EQ(upgraded.deletedKeychainItems.size(), 1u);
    EXPECT_TRUE(settings->onboardingCompleted());
}

// Each block starts from a fresh harness and covers one state of the stored selection: valid,
// malformed, of the wrong type, unknown with nothing to fall back to, and the looser rules for the
// rewrite and chat ids.
TEST(SettingsStoreLoad, TranscriptionProviderSelection)
{
    // A well-formed id that belongs to no provider in the lists below.
    const auto other = Uuid::random();
    {
        Harness h;
        // The provider list is created before `open()` because its ids have to be known in order
        // to seed the selection.
        auto &store = h.providerStore();
        // Index 0 holds the built-in provider, so picking index 1 shows that a valid selection is
        // not replaced by the first entry.
        const auto lirant = store.providers()[1];
        h.defaults->setString(Keys::transcribeProviderId, lirant.id.toString());
        h.defaults->setString(Keys::migratedTranscribeProviderId, other.toString());
        const auto settings = h.open();
        EXPECT_EQ(settings->transcribeProviderId(), lirant.id) << "the stored selection wins";
        EXPECT_EQ(h.defaults->string(Keys::migratedTranscribeProviderId), other.toString()) << "and the migrated key stays";
    }
    {
        Harness h;
        const auto builtin = h.providerStore().providers().front();
        // Text that cannot be parsed counts as no selection, so the built-in provider is adopted
        // and its id overwrites the text.
        h.defaults->setString(Keys::transcribeProviderId, "not a uuid");
        const auto settings = h.open();
        EXPECT_EQ(settings->transcribeProviderId(), builtin.id);
        EXPECT_EQ(h.defaults->string(Keys::transcribeProviderId), builtin.id.toString());
        EXPECT_FALSE(h.defaults->contains(Keys::migratedTranscribeProviderId));
    }
    {
        Harness h;
        auto &store = h.providerStore();
        // This id resolves to a provider, but to one that does chat and not transcription. Loading
        // therefore has to check the type as well as the existence.
        AIProviderConfig chat{Uuid::random(), "Chat", OpenAIChatProviderConfig("https://x", "m")};
        store.add(chat);
        h.defaults->setString(Keys::transcribeProviderId, chat.id.toString());
        const auto settings = h.open();
        // The replacement is index 1, not the built-in provider at index 0 that is adopted when
        // there is no usable selection.
        EXPECT_EQ(settings->transcribeProviderId(), store.providers()[1].id) << "moved to the first DashScope provider";
        EXPECT_EQ(store.providers()[1].name, "Lirant");
        EXPECT_EQ(h.defaults->string(Keys::transcribeProviderId), store.providers()[1].id.toString());
    }
    {
        Harness h;
        auto &store = h.providerStore();
        // Replaces the whole list, which leaves one chat provider and nothing that can transcribe.
        store.setProviders({AIProviderConfig{Uuid::random(), "Chat", OpenAIChatProviderConfig("https://x", "m")}});
        h.defaults->setString(Keys::transcribeProviderId, other.toString());
        // Clears the migrated id as well, so that the outcome depends on the provider list alone.
        h.defaults->remove(Keys::migratedTranscribeProviderId);
        const auto settings = h.open();
        EXPECT_EQ(settings->transcribeProviderId(), std::nullopt) << "no transcription provider at all";
        EXPECT_FALSE(h.defaults->contains(Keys::transcribeProviderId));
    }
    {
        Harness h;
        h.defaults->setString(Keys::rewriteProviderId, "garbage");
        // The id matches no provider, yet it loads unchanged: on load the chat id only has to
        // parse. Whether it resolves is settled at lookup.
        h.defaults->setString(Keys::chatProviderId, other.toString());
        const auto settings = h.open();
        EXPECT_EQ(settings->rewriteProviderId(), std::nullopt);
        EXPECT_EQ(h.defaults->string(Keys::rewriteProviderId), "garbage") << "left until next assigned";
        EXPECT_EQ(settings->chatProviderId(), other);
    }
}

// Values from 0 to 1 are taken as an older scale and mapped to -60 + 40 × value: 0.5 becomes -40
// and 1.0 becomes -20. Larger values count as 1, so 1.5 also gives -20. Negative values are
// limited to the range -80 to -10, so -95 becomes -80 and -5 becomes -10.
TEST(SettingsStoreLoad, SpeechThresholdIsNormalised)
{
    struct Row {
        std::optional<float> stored;
        float expected;
        // Whether loading stores the threshold again. A usable value is written back even when
        // unchanged, as -42 shows; a missing value or a stored zero gives the default and writes
        // nothing.
        bool written;
    };
    const Row rows[] = {
        {0.5f, -40, true}, {0.0f, -42, false}, {1.0f, -20, true}, {1.5f, -20, true}, {-5, -10, true},
        {-95, -80, true},  {-42, -42, true},   {std::nullopt, -42, false},
    };
    for (const auto &row : rows) {
        // 9999 only labels the row without a stored value in failure output.
        SCOPED_TRACE(row.stored.value_or(9999));
        Harness h;
        if (row.stored)
            h.defaults->setFloat(Keys::vadThreshold, *row.stored);
        const auto settings = h.open();
        EXPECT_FLOAT_EQ(settings->vadThreshold(), row.expected);
        // The seeding above happened before the observer was installed, so an entry here can only
        // come from loading.
        const bool written = std::count(h.journal.begin(), h.journal.end(), "vadThreshold") > 0;
        EXPECT_EQ(written, row.written);
        if (row.written) {
            EXPECT_FLOAT_EQ(h.defaults->floatValue(Keys::vadThreshold), row.expected);
        }
    }

    Harness h;
    const auto settings = h.open();
    QSignalSpy changed(settings.get(), &SettingsStore::vadThresholdChanged);
    // Assigning 0 gives -60, although a stored 0 loads as the default -42, because a load treats
    // zero like a missing value. Starting from -42 the results run -80, -60, -42, -42, -50, which
    // makes four changes for five assignments.
    const std::pair<float, float> assignments[] = {{-100, -80}, {0, -60}, {NAN, -42}, {INFINITY, -42}, {0.25f, -50}};
    for (const auto &[assigned, expected] : assignments) {
        settings->setVadThreshold(assigned);
        EXPECT_FLOAT_EQ(settings->vadThreshold(), expected);
        EXPECT_FLOAT_EQ(h.defaults->floatValue(Keys::vadThreshold), expected);
    }
    EXPECT_EQ(changed.count(), 4) << "NaN then infinity both normalise to -42: the second notifies nobody";
}

// On load, anything below 1 yields the default and the stored number is not corrected. There is no
// upper limit on load, so 70000 comes back as stored.
TEST(SettingsStoreLoad, IntegersBelowOneAreIgnoredButAssignmentsTakeAnything)
{
    Harness h;
    h.defaults->setInteger(Keys::holdThresholdMs, -3);
    h.defaults->setInteger(Keys::controlServerPort, 0);
    auto settings = h.open();
    EXPECT_EQ(settings->holdThresholdMs(), 200);
    EXPECT_EQ(h.defaults->integer(Keys::holdThresholdMs), -3) << "the stored value is left alone";
    EXPECT_EQ(settings->controlServerPort(), 51888);
    // The setter applies no lower limit. Under the load rule above, this stored 0 would give 200
    // again at the next start.
    settings->setHoldThresholdMs(0);
    EXPECT_EQ(h.defaults->integer(Keys::holdThresholdMs), 0);
    // Needed besides the value check, because `integer()` also returns 0 for a missing key.
    EXPECT_TRUE(h.defaults->contains(Keys::holdThresholdMs));

    h.defaults->setInteger(Keys::controlServerPort, 70000);
    h.defaults->setInteger(Keys::holdThresholdMs, 350);
    // The new store is built before the old one is released, so two stores briefly share the same
    // defaults.
    settings = h.open();
    EXPECT_EQ(settings->controlServerPort(), 70000);
    EXPECT_EQ(settings->holdThresholdMs(), 350);
}

// Valid JSON takes precedence over the older key code and modifier. Those are used only when the
// JSON is missing or cannot be decoded, and the result is then stored as JSON.
TEST(SettingsStoreLoad, HotkeyFromJsonOrFromTheOlderKeys)
{
    struct Row {
        const char *name;
        // Raw bytes to store under the JSON key, not necessarily valid JSON.
        std::optional<std::string> json;
        std::optional<std::int64_t> keyCode;
        std::optional<std::string> modifier;
        HotkeyConfig expected;
    };
    // The key code must fit in 16 bits, so 70000 exceeds 65535 and gives the default. In the last
    // row the kind decides: code 1 is replaced by 57, and the flags and the empty name are filled
    // in, while the older option key is ignored.
    const Row rows[] = {
        {"left option from the older keys", std::nullopt, 58, "option", {Kind::modifier, 58, EventFlags::maskAlternate, "Left ⌥"}},
        {"code 0 and no modifier is the default", std::nullopt, 0, std::nullopt, HotkeyConfig::defaultPushToTalk()},
        {"a code beyond 16 bits is the default", std::nullopt, 70000, std::nullopt, HotkeyConfig::defaultPushToTalk()},
        {"bytes that are not JSON fall back", std::string("\x01garbage"), 59, "control", {Kind::modifier, 59, EventFlags::maskControl, "Left ⌃"}},
        {"JSON is normalised on load", std::string(R"({"kind":"capsLock","keyCode":1,"displayName":""})"), 58, "option", {Kind::capsLock, 57, EventFlags::maskAlphaShift, "Caps Lock"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        if (row.json)
            h.defaults->setData(Keys::hotkeyConfig, *row.json);
        if (row.keyCode)
            h.defaults->setInteger(Keys::legacyHotkeyKeyCode, *row.keyCode);
        if (row.modifier)
            h.defaults->setString(Keys::legacyHotkeyModifier, *row.modifier);
        const auto settings = h.open();
        EXPECT_EQ(settings->hotkeyConfig(), row.expected);
        EXPECT_EQ(h.storedHotkey(), row.expected);
        // Tells the valid JSON row from the garbage row by its first character. Every row seeds a
        // key code, so the next check shows both halves of the rule: the older keys go when they
        // were the source and stay when JSON was.
        const bool fromJson = row.json && row.json->front() == '{';
        EXPECT_EQ(h.defaults->contains(Keys::legacyHotkeyKeyCode), fromJson) << "older keys are removed once used";
    }
}

TEST(SettingsStoreAssign, HotkeyIsStoredNormalised)
{
    Harness h;
    const auto settings = h.open();
    QSignalSpy changed(settings.get(), &SettingsStore::hotkeyConfigChanged);
    // The kind alone is enough: code, flags and name are completed before the value is compared
    // and stored.
    settings->setHotkeyConfig({Kind::capsLock, 0, std::nullopt, ""});
    EXPECT_EQ(settings->hotkeyConfig().displayName, "Caps Lock");
    EXPECT_EQ(h.storedHotkey()->displayName, "Caps Lock");
    EXPECT_EQ(changed.count(), 1);
    // Differs from the previous argument in code and flags, but both normalise to the same
    // configuration, so no second signal is sent.
    settings->setHotkeyConfig({Kind::capsLock, 57, EventFlags::maskAlphaShift, ""});
    EXPECT_EQ(changed.count(), 1) << "equal once normalised";
}

// Settings differ in how they treat a value that is not stored as a Boolean. Some accept only a
// real Boolean and otherwise use their default; others convert text as the defaults reader does.
// Changing one kind of read to the other alters what existing preferences mean.
TEST(SettingsStoreLoad, BooleansFollowTheirOwnRules)
{
    Harness h;
    h.defaults->setString(Keys::muteSystemAudio, "NO");
    h.defaults->setString(Keys::streamingSubtitleHUDEnabled, "NO");
    // Would convert to true, so the false below shows that this setting insists on a real Boolean.
    // The journal check adds that loading does not write it back.
    h.defaults->setString(Keys::debugTraceEnabled, "YES");
    h.defaults->setInteger(Keys::textReplacementEnabled, 1);
    h.defaults->setString(Keys::launchAtLogin, "YES");
    // Empty rule text counts as missing: the default rules are used and stored in its place.
    h.defaults->setString(Keys::textReplacementDSL, "");
    // This key and the package URL are dropped on load even though they hold a value.
    h.defaults->setString(Keys::selectedMicrophone, "usb");
    h.defaults->setData(Keys::itnPackageURL, "x");
    const auto settings = h.open();
    EXPECT_TRUE(settings->muteSystemAudio()) << "text is not a Boolean: default true";
    EXPECT_FALSE(settings->streamingSubtitleHUDEnabled()) << "read as a Boolean: NO is false";
    EXPECT_FALSE(settings->debugTraceEnabled());
    EXPECT_EQ(std::count(h.journal.begin(), h.journal.end(), "debugTraceEnabled"), 0);
    EXPECT_FALSE(settings->textReplacementEnabled()) << "an integer is not a Boolean";
    EXPECT_TRUE(settings->launchAtLogin());
    EXPECT_EQ(settings->textReplacementDSL(), domain::TextReplacementEngine::defaultPunctuationDSL());
    EXPECT_EQ(h.defaults->string(Keys::textReplacementDSL), domain::TextReplacementEngine::defaultPunctuationDSL());
    EXPECT_FALSE(h.defaults->contains(Keys::selectedMicrophone));
    EXPECT_FALSE(h.defaults->contains(Keys::itnPackageURL));
}

// The marker separates a false left by earlier preferences from one chosen later. Without it,
// loading forces the server on and sets the marker; from then on the stored value is respected.
TEST(SettingsStoreLoad, ControlServerFirstRunMarker)
{
    Harness h;
    h.defaults->setBool(Keys::controlServerEnabled, false);
    auto settings = h.open();
    EXPECT_TRUE(settings->controlServerEnabled()) << "upgrade without the marker switches it on";
    EXPECT_TRUE(h.defaults->boolean(Keys::controlServerEnabled));
    EXPECT_TRUE(h.defaults->boolean(Keys::controlServerInitialized));

    settings->setControlServerEnabled(false);
    settings = h.open();
    EXPECT_FALSE(settings->controlServerEnabled()) << "with the marker, a stored false stays";
}

// Setters store first and compare separately: each assignment reaches the defaults, but a signal
// needs a different value.
TEST(SettingsStoreAssign, EqualValuesWriteButNotifyNobody)
{
    Harness h;
    const auto settings = h.open();
    QSignalSpy sound(settings.get(), &SettingsStore::playSoundChanged);
    QSignalSpy language(settings.get(), &SettingsStore::languageChanged);
    QSignalSpy provider(settings.get(), &SettingsStore::chatProviderIdChanged);
    QSignalSpy itn(settings.get(), &SettingsStore::itnInstallStateChanged);
    // Drops the entries from loading so that only the assignments below are compared.
    h.journal.clear();

    settings->setPlaySound(true);
    settings->setLanguage("");
    // An empty id is stored by removing the key, hence the "-" entry in the journal.
    settings->setChatProviderId(std::nullopt);
    EXPECT_EQ(sound.count() + language.count() + provider.count(), 0);
    EXPECT_EQ(h.journal, (Journal{"playSound", "language", "-chatProviderId"}));

    const auto id = Uuid::random();
    settings->setChatProviderId(id);
    settings->setLanguage("zh");
    EXPECT_EQ(provider.count(), 1);
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(h.defaults->string(Keys::chatProviderId), id.toString());

    h.journal.clear();
    // States are compared together with their reason. From the initial unknown state, "missing" is
    // a change, the second "missing" is not, and "other" is one again: two signals.
    settings->setITNInstallState(domain::ITNInstallState::unavailable("missing"));
    settings->setITNInstallState(domain::ITNInstallState::unavailable("missing"));
    settings->setITNInstallState(domain::ITNInstallState::unavailable("other"));
    EXPECT_EQ(itn.count(), 2);
    EXPECT_TRUE(h.journal.empty()) << "the install state lives in memory only";
}

TEST(SettingsStoreLookups, ChatAndRewriteProviders)
{
    Harness h;
    // Without the built-in provider, Lirant is at the front. The later `open()` reuses this list.
    auto &store = h.providerStore(Status(Status::NoMetal{}));
    const AIProviderConfig firstChat{Uuid::random(), "First chat", OpenAIChatProviderConfig("https://a", "m")};
    const AIProviderConfig secondChat{Uuid::random(), "Second chat", OpenAIChatProviderConfig("https://b", "m")};
    store.add(firstChat);
    store.add(secondChat);
    const auto settings = h.open();
    // A copy, so it stays valid when the list is replaced further down.
    const auto lirant = store.providers().front();

    EXPECT_EQ(settings->chatProvider()->id, firstChat.id) << "no selection: the first chat provider";
    settings->setChatProviderId(Uuid::random());
    EXPECT_EQ(settings->chatProvider()->id, firstChat.id) << "unknown id: the first chat provider";
    settings->setChatProviderId(secondChat.id);
    EXPECT_EQ(settings->chatProvider()->id, secondChat.id);
    settings->setRewriteProviderId(lirant.id);
    EXPECT_EQ(settings->rewriteProvider()->id, lirant.id) << "the type is not checked";

    // With the selection cleared and no chat provider left, the lookup has no fallback and returns
    // nothing.
    store.setProviders({lirant});
    settings->setRewriteProviderId(std::nullopt);
    EXPECT_EQ(settings->rewriteProvider(), std::nullopt);
}

// Compares engine pointers to tell reuse from rebuilding. The cache follows the rule text, and the
// on/off switch only decides whether the engine is handed out.
TEST(SettingsStoreLookups, TextReplacementEngineIsCachedPerRuleText)
{
    Harness h;
    const auto settings = h.open();
    EXPECT_EQ(settings->makeTextReplacementEngine(), nullptr) << "off by default";
    settings->setTextReplacementEnabled(true);
    settings->setTextReplacementDSL("a -> b");
    const auto first = settings->makeTextReplacementEngine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->apply("a"), "b");
    EXPECT_EQ(settings->makeTextReplacementEngine(), first) << "not parsed again";

    settings->setTextReplacementEnabled(false);
    EXPECT_EQ(settings->makeTextReplacementEngine(), nullptr);
    settings->setTextReplacementEnabled(true);
    EXPECT_EQ(settings->makeTextReplacementEngine(), first) << "switching off kept the cache";

    settings->setTextReplacementDSL("a -> c");
    const auto second = settings->makeTextReplacementEngine();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->apply("a"), "c");
}

// The reader is consulted only when the trigger is the Fn key, and a warning needs a reported
// usage other than 0. An unfamiliar number such as -1 still warns and is shown as it is.
TEST(SettingsStoreFnGlobe, WarnsOnlyForAnFnTriggerWithASystemAction)
{
    struct Row {
        Kind kind;
        std::optional<std::int64_t> usage;
        std::optional<std::string> action;
        // Expected reader calls after one query. It also proves that opening the store and
        // assigning the hotkey do not read the setting.
        int reads;
    };
    const Row rows[] = {
        {Kind::fnGlobe, 2, "System action (2)", 1},
        {Kind::fnGlobe, -1, "System action (-1)", 1},
        {Kind::fnGlobe, 0, std::nullopt, 1},
        {Kind::fnGlobe, std::nullopt, std::nullopt, 1},
        {Kind::modifier, 2, std::nullopt, 0},
        {Kind::capsLock, 2, std::nullopt, 0},
    };
    for (const auto &row : rows) {
        Harness h;
        h.fnUsage = row.usage;
        const auto settings = h.open();
        settings->setHotkeyConfig(HotkeyConfig{row.kind, 0, std::nullopt, ""});
        const auto warning = settings->fnGlobeConflictWarning();
        EXPECT_EQ(h.fnReads, row.reads);
        if (!row.action) {
            EXPECT_EQ(warning, std::nullopt);
            // Rows without a warning end here, since the checks below need one.
            continue;
        }
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->systemAction, *row.action);
        EXPECT_EQ(warning->message, SettingsStore::kFnGlobeConflictMessage);
        EXPECT_EQ(warning->keyboardSettingsURL, SettingsStore::keyboardSettingsURL);
        settings->fnGlobeConflictWarning();
        EXPECT_EQ(h.fnReads, 2) << "read anew every time";
    }
    // Calls the real reader instead of the harness callback, so this result depends on the
    // platform the tests run on.
    EXPECT_EQ(SettingsStore::readFnGlobeUsageType(), std::nullopt) << "this desktop has no such setting";
    EXPECT_EQ(SettingsStore::keyboardSettingsURL, "") << "nor a settings page to open for it";
    EXPECT_EQ(SettingsStore::fnGlobeActionName(0), "Do Nothing");
}

TEST(SettingsStoreFile, SettingsAndProvidersSurviveARestartThroughTheFile)
{
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    const auto path = folder / "Quillo" / "settings.json";
    const auto compatible = [] { return Status(Status::Compatible{}); };
    Uuid chatId;
    {
        // Declared before the providers and the settings, which refer to it. Reverse destruction
        // makes it go last, so their changes are all in place when it saves.
        auto defaults = UserDefaults::openFile(path, clock);
        ProviderStore providers(*defaults, compatible, nullptr);
        SettingsStore settings(*defaults, providers);
        AIProviderConfig chat{Uuid::random(), "Rewriter", OpenAIChatProviderConfig("https://api.example.com", "m")};
        chatId = chat.id;
        providers.add(chat);
        settings.setHotkeyConfig({Kind::fKey, 96, std::nullopt, ""});
        settings.setVadThreshold(0.5f);
        settings.setRewriteProviderId(chat.id);
        settings.setLanguage("zh");
        settings.setOnboardingCompleted(true);
        // The clock is never advanced, so the delayed save cannot have run. What the second half
        // reads was written at destruction.
        EXPECT_FALSE(std::filesystem::exists(path)) << "saved after the quiet period, not per assignment";
    } // going away saves the rest
    auto defaults = UserDefaults::openFile(path, clock);
    ProviderStore providers(*defaults, compatible, nullptr);
    SettingsStore settings(*defaults, providers);
    // The name was left empty on assignment and was derived from key code 96.
    EXPECT_EQ(settings.hotkeyConfig(), (HotkeyConfig{Kind::fKey, 96, std::nullopt, "F5"}));
    EXPECT_FLOAT_EQ(settings.vadThreshold(), -40.0f);
    EXPECT_EQ(settings.rewriteProvider()->name, "Rewriter");
    EXPECT_EQ(settings.rewriteProviderId(), chatId);
    EXPECT_EQ(settings.language(), "zh");
    EXPECT_TRUE(settings.onboardingCompleted());
    // Three seeded providers plus the added one. A higher number would mean that the second start
    // seeded again.
    EXPECT_EQ(providers.providers().size(), 4u);
    EXPECT_EQ(settings.transcribeProvider()->name, "Built-in ASR");
}
