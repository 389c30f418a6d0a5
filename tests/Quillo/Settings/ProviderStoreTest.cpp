/*
 * Checks how the provider list is loaded, repaired, ordered and saved by ProviderStore. Opening a
 * store reads the stored list, converts older elements, runs one-time cleanups guarded by markers,
 * puts the presets in place and saves the list if that changed it. Most tests fill in-memory
 * defaults through a harness, open a store on them and compare the store's list with what was
 * written back; opening again on the same defaults stands for a restart. One test uses a real
 * settings file, to follow an element the store cannot read through several saves.
 */
#include "quillo/settings/ProviderStore.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSignalSpy>

#include <fstream>

#include "quillo/async/ManualClock.h"
#include "quillo/bridge/ProviderConfigJson.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::settings;
namespace Keys = ProviderStoreKeys;
using Case = ProviderKind::Case;
using Status = app::MLXCompatibilityStatus;

namespace {

const Status kCompatible{Status::Compatible{}};
const Status kNoBackend{Status::NoMetal{}};
// 4 GiB, half of the 8 GiB named in the seeding table. The ull suffix matters: 4 << 30 does not
// fit in a 32-bit int.
const Status kLowMemory{Status::InsufficientMemory{4ull << 30, Status::kRequiredMemory}};

// Holds its own strings, because the callback receives string views that need not outlive the
// call.
struct KeychainCall {
    std::string prefix;
    std::optional<std::string> suffix;
};

// Stands for one machine's settings and the calls a store makes to the outside. Stores use the
// defaults by reference and their callbacks point back at the harness, so it must not be moved and
// must outlive each store; declaring it before the store takes care of that.
struct Harness {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<KeychainCall> keychainCalls;
    int compatibilityCalls = 0;

    // Each call builds a new store on the same defaults, so a second call behaves like the next
    // start. The status is captured by value and the callbacks only count or record.
    std::unique_ptr<ProviderStore> open(Status status = kCompatible)
    {
        return std::make_unique<ProviderStore>(
            *defaults,
            [this, status] {
                ++compatibilityCalls;
                return status;
            },
            [this](std::string_view prefix, std::optional<std::string_view> suffix) {
                keychainCalls.push_back({std::string(prefix), suffix ? std::optional<std::string>(*suffix) : std::nullopt});
            });
    }

    // Writes the list in the current form, as JSON text under the storage key, without going
    // through a store. Whatever was there is replaced.
    void store(const std::vector<AIProviderConfig> &providers)
    {
        nlohmann::json array = nlohmann::json::array();
        for (const auto &p : providers)
            array.push_back(toJson(p));
        defaults->setData(Keys::storage, array.dump());
    }
    // For elements that AIProviderConfig cannot express, such as older or unknown ones.
    void storeJson(const nlohmann::json &array) { defaults->setData(Keys::storage, array.dump()); }

    // Reads the saved list directly from the defaults, so it shows what a store has written and
    // not what it holds in memory. The key must exist and each element must be a readable
    // provider, because both results are dereferenced unchecked.
    std::vector<AIProviderConfig> stored() const
    {
        std::vector<AIProviderConfig> result;
        for (const auto &element : nlohmann::json::parse(*defaults->data(Keys::storage)))
            result.push_back(*decodeProviderJson<AIProviderConfig>(element));
        return result;
    }
};

// Each call draws a new id, so two providers built from the same arguments are still different. A
// test that looks one up later has to keep the object.
AIProviderConfig provider(std::string name, ProviderKind kind) { return {Uuid::random(), std::move(name), std::move(kind)}; }
AIProviderConfig chat(std::string name = "Chat") { return provider(std::move(name), OpenAIChatProviderConfig("https://api.example.com/v1", "gpt")); }
AIProviderConfig builtin() { return provider("Built-in ASR", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}); }
AIProviderConfig dashScope(std::string name, std::string model = "m")
{
    return provider(std::move(name), DashScopeRealtimeProviderConfig{std::move(model)});
}
AIProviderConfig asr(std::string name, std::string url = "https://asr.example.com")
{
    return provider(std::move(name), ChatCompletionASRProviderConfig{std::move(url), "whisper", false});
}

// Reduces a list to its names in order, which lets the tables state expected lists although the
// ids are random.
std::vector<std::string> names(const std::vector<AIProviderConfig> &providers)
{
    std::vector<std::string> result;
    for (const auto &p : providers)
        result.push_back(p.name);
    return result;
}

} // namespace

TEST(ProviderStoreSeeding, FirstStartByMachine)
{
    struct Row {
        const char *name;
        Status status;
        std::vector<std::string> expected;
        bool migratedKey;
    };
    // Too little memory has the same effect as no backend: the built-in provider is left out and
    // the two others remain.
    const Row rows[] = {
        {"compatible", kCompatible, {"Built-in ASR", "Lirant", "Ondrix"}, true},
        {"no backend", kNoBackend, {"Lirant", "Ondrix"}, false},
        {"under 8 GiB", kLowMemory, {"Lirant", "Ondrix"}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        // A leftover value shows both outcomes: with a built-in provider it is replaced by that
        // provider's id, without one the key is removed.
        h.defaults->setString(Keys::migratedTranscribeProviderId, "stale");
        const auto store = h.open(row.status);
        EXPECT_EQ(h.compatibilityCalls, 1);
        EXPECT_EQ(names(store->providers()), row.expected);
        EXPECT_EQ(h.stored(), store->providers()) << "the seeded list is saved";
        const auto &list = store->providers();
        // Counted from the end, because the built-in provider in front is there only on a
        // compatible machine.
        EXPECT_EQ(list[list.size() - 2].kind, ProviderKind(DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}));
        EXPECT_EQ(list.back().kind, ProviderKind(VolcengineRealtimeProviderConfig{}));
        if (row.migratedKey) {
            EXPECT_EQ(list.front().kind, ProviderKind(BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}));
            EXPECT_EQ(h.defaults->string(Keys::migratedTranscribeProviderId), list.front().id.toString());
        } else {
            EXPECT_FALSE(h.defaults->contains(Keys::migratedTranscribeProviderId));
        }
        EXPECT_NE(list[0].id, list[1].id);
    }
}

TEST(ProviderStoreSeeding, PresetsAreOrderedBehindTheBuiltinProvider)
{
    const auto x = asr("X");
    const auto y = asr("Y");
    const auto b = builtin();
    const auto a = dashScope("A", "model-a");
    const auto second = dashScope("B");
    struct Row {
        const char *name;
        std::vector<AIProviderConfig> stored;
        Status status;
        std::vector<std::string> expected;
    };
    // The two presets go directly behind the built-in provider, or to the front if there is none,
    // and the rest keep their order. With X, built-in, Y stored, X therefore stays first and Y
    // moves behind the presets. With A, X, B on a machine without a backend, A takes the first
    // preset's place and name, the missing Ondrix is added, and B is dropped as a second provider
    // of A's kind.
    const Row rows[] = {
        {"chat only, compatible", {chat()}, kCompatible, {"Built-in ASR", "Lirant", "Ondrix", "Chat"}},
        {"chat only, incompatible", {chat()}, kNoBackend, {"Lirant", "Ondrix", "Chat"}},
        {"built-in in the middle", {x, b, y}, kCompatible, {"X", "Built-in ASR", "Lirant", "Ondrix", "Y"}},
        {"duplicates of a preset kind are dropped", {a, x, second}, kNoBackend, {"Lirant", "Ondrix", "X"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.store(row.stored);
        const auto store = h.open(row.status);
        EXPECT_EQ(names(store->providers()), row.expected);
        EXPECT_EQ(h.stored(), store->providers());
    }

    Harness h;
    // Only the name gives way to the preset's. The id and the kind's settings, here "model-a", are
    // kept, so whatever refers to the provider by id still finds it.
    h.store({a, second});
    const auto store = h.open(kNoBackend);
    const auto lirant = store->providers().front();
    EXPECT_EQ(lirant.id, a.id) << "the first DashScope provider survives with its identity";
    EXPECT_EQ(lirant.kind, a.kind);
    EXPECT_EQ(store->provider(second.id), std::nullopt);
}

TEST(ProviderStoreSeeding, AnUnchangedListIsNotRewritten)
{
    Harness h;
    { const auto first = h.open(); }
    int writes = 0;
    // Installed after the first store has seeded the list, so only writes of the second start are
    // counted. The comparison adds 1 for the storage key and 0 for others.
    h.defaults->setWriteObserver([&](std::string_view key, const DefaultsValue *) { writes += key == Keys::storage; });
    const auto again = h.open();
    EXPECT_EQ(writes, 0);
    // Two stores were opened but the callback ran for only one of them, so the defaults must
    // remember that the cleanup was done.
    EXPECT_EQ(h.keychainCalls.size(), 1u) << "the keychain cleanup runs once";
    EXPECT_EQ(h.keychainCalls[0].prefix, "provider.");
    EXPECT_EQ(h.keychainCalls[0].suffix, ".apiKey");
}

TEST(ProviderStoreLoad, OneUnreadableElementCostsOnlyItself)
{
    Harness h;
    const auto good = chat("Keep me");
    // Three elements: a readable one, an object with an unknown kind, and a bare number that is no
    // object at all.
    auto array = nlohmann::json::array({toJson(good), {{"id", Uuid::random().toString()}, {"name", "From the future"}, {"kind", "teleport"}, {"config", nlohmann::json::object()}}, 17});
    h.storeJson(array);
    const auto store = h.open(kNoBackend);
    EXPECT_EQ(names(store->providers()), (std::vector<std::string>{"Lirant", "Ondrix", "Keep me"}));
    ASSERT_EQ(store->loadIssues().size(), 2u);
    // The index is the position in the stored array, counted from 0. It is not a position in
    // providers(), where the presets have been put in front.
    EXPECT_EQ(store->loadIssues()[0].index, 1u);
    EXPECT_EQ(store->loadIssues()[0].error.error, ProviderJsonError::unsupportedKind);
    EXPECT_EQ(store->loadIssues()[1].index, 2u);
}

TEST(ProviderStoreLoad, AnUnknownKindInTheSettingsFileSurvivesEverySave)
{
    // A provider of a kind this version does not know, as a newer release or a
    // hand edit leaves it: keys not in sorted order, a nested value, a number.
    const std::string unknown = R"({"name":"From the future","id":")" + Uuid::random().toString() +
                                R"(","kind":"teleport","config":{"to":"mars","beam":1.5,"hops":[3,1]}})";
    const auto kept = chat("Keep me");
    // The list is joined as text, because passing the unknown element through nlohmann::json would
    // sort its keys, and the checks below compare it character by character.
    const std::string storedList = "[" + toJson(kept).dump() + "," + unknown + "]";
    quillo::testing::TempFolder folder;
    const auto path = folder / "settings.json";
    {
        // In the settings file a data value is an object with the key "data" that holds the bytes
        // as base64.
        const QByteArray data = QByteArray::fromStdString(storedList).toBase64();
        const nlohmann::json file{{std::string(Keys::storage), {{"data", data.toStdString()}}}};
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before it is opened below.
        std::ofstream(path) << file.dump();
    }
    async::ManualClock clock;
    // Opens the file anew on each call, so the text comes from disk and not from the memory of the
    // defaults a store has used.
    const auto storedText = [&] {
        const auto defaults = UserDefaults::openFile(path, clock);
        return defaults->data(Keys::storage).value_or("");
    };
    const auto compatibility = [] { return kNoBackend; };

    const Uuid added = Uuid::random();
    {
        const auto defaults = UserDefaults::openFile(path, clock);
        // Declared after the defaults it refers to, so it is destroyed before them.
        ProviderStore store(*defaults, compatibility, nullptr);
        EXPECT_EQ(names(store.providers()), (std::vector<std::string>{"Lirant", "Ondrix", "Keep me"}))
            << "the unknown provider stays invisible";
        // An add and a delete each save the list, so the unknown element has to come through more
        // than one save.
        store.add({added, "Added", OpenAIChatProviderConfig("https://api.example.com/v1", "m")});
        store.deleteProvider(kept.id);
        // Brings the changes into the file before storedText reads it. The manual clock is never
        // advanced in this test, so no timed write can be relied on.
        ASSERT_TRUE(defaults->flush());
    }
    std::string text = storedText();
    // Has to stop the test on failure, because the cut below assumes that the text ends in exactly
    // this way.
    ASSERT_TRUE(text.ends_with("," + unknown + "]")) << text;
    // Searching from the front and from the back finds the same position only if the text occurs
    // once.
    EXPECT_EQ(text.find(unknown), text.rfind(unknown)) << "written back once";
    // Cuts off the unknown element, the comma before it and the closing bracket, which are the 2
    // extra characters, and then closes the list again. The three left are the two presets and
    // "Added", since "Keep me" was deleted.
    const auto readable = nlohmann::json::parse(text.substr(0, text.size() - unknown.size() - 2) + "]");
    EXPECT_EQ(readable.size(), 3u) << "the readable ones come first";

    // A second start with the rewritten file: still there, still last, still once.
    {
        const auto defaults = UserDefaults::openFile(path, clock);
        ProviderStore store(*defaults, compatibility, nullptr);
        EXPECT_EQ(names(store.providers()), (std::vector<std::string>{"Lirant", "Ondrix", "Added"}));
        ASSERT_EQ(store.loadIssues().size(), 1u);
        // The first save moved the element from index 1 to the end, behind the three readable ones
        // at 0 to 2.
        EXPECT_EQ(store.loadIssues()[0].index, 3u);
        store.update({added, "Renamed", OpenAIChatProviderConfig("https://api.example.com/v1", "m")});
        ASSERT_TRUE(defaults->flush());
    }
    text = storedText();
    EXPECT_TRUE(text.ends_with("," + unknown + "]")) << text;
    EXPECT_NE(text.find("Renamed"), std::string::npos);
    EXPECT_EQ(text.find(unknown), text.rfind(unknown));
}

TEST(ProviderStoreLoad, AValueThatIsNotAListIsReseeded)
{
    // Text that does not parse is treated like a first start: the seeded list replaces it in the
    // defaults.
    Harness h;
    h.defaults->setData(Keys::storage, "{broken");
    const auto store = h.open(kNoBackend);
    EXPECT_EQ(names(store->providers()), (std::vector<std::string>{"Lirant", "Ondrix"}));
    EXPECT_EQ(h.stored(), store->providers());
}

TEST(ProviderStoreLoad, LegacyElementsAreConvertedAndSavedAtOnce)
{
    const auto id = [] { return Uuid::random(); };
    struct Row {
        const char *type;
        const char *baseURL;
        const char *model;
        ProviderKind expected;
    };
    // For "transcribe" the URL decides the kind, after trimming and without regard to case, though
    // the stored URL keeps its spelling. The DashScope host gives the realtime kind over wss but
    // the chat completion kind over https, there with the last field true. Other wss hosts become
    // OpenAI realtime and other https hosts chat completion. An absent model is filled in for
    // DashScope realtime and the built-in kind. For "chat" the scheme plays no part: an mlx URL
    // stays a chat provider, and only the DashScope host changes the third field.
    const Row rows[] = {
        {"transcribe", "  WSS://dashscope.aliyuncs.com/api-ws/v1/inference \n", "", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}},
        {"transcribe", "wss://dashscope.aliyuncs.com", " paraformer ", DashScopeRealtimeProviderConfig{"paraformer"}},
        {"transcribe", "mlx://local", "qwen3-asr-1.7b", BuiltinProviderConfig{"qwen3-asr-1.7b"}},
        {"transcribe", "builtin://", "", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}},
        {"transcribe", "https://openspeech.bytedance.com/x", "m", VolcengineRealtimeProviderConfig{}},
        {"transcribe", "wss://Realtime.Example.com", "", OpenAIRealtimeProviderConfig{"wss://Realtime.Example.com", ""}},
        {"transcribe", "https://api.example.com/v1", "whisper", ChatCompletionASRProviderConfig{"https://api.example.com/v1", "whisper", false}},
        {"transcribe", "https://DashScope.aliyuncs.com/compatible-mode", "qwen-audio", ChatCompletionASRProviderConfig{"https://DashScope.aliyuncs.com/compatible-mode", "qwen-audio", true}},
        {"chat", "https://dashscope.aliyuncs.com/v1", "qwen", OpenAIChatProviderConfig("https://dashscope.aliyuncs.com/v1", "qwen", std::string("dashscope"))},
        {"chat", "mlx://not-a-recogniser", "gpt", OpenAIChatProviderConfig("mlx://not-a-recogniser", "gpt", std::string("openai_chat"))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.baseURL);
        Harness h;
        const auto legacyId = id();
        // The older form has type, baseURL and model directly in the element, where the current
        // one has kind and config.
        h.storeJson(nlohmann::json::array({{{"id", legacyId.toString()}, {"name", "Old"}, {"type", row.type}, {"baseURL", row.baseURL}, {"model", row.model}}}));
        // Cleanups done, so only the conversion shapes the list.
        h.defaults->setBool(Keys::cleanup, true);
        h.defaults->setBool(Keys::assemblyAICleanup, true);
        // Without a backend no built-in provider is added, but one that comes from a converted
        // element stays in the list.
        const auto store = h.open(kNoBackend);
        const auto converted = store->provider(legacyId);
        ASSERT_TRUE(converted);
        // These two kinds take the name of their preset on loading, so "Old" can be expected only
        // for the others.
        const bool preset = row.expected.kindCase() == Case::dashscopeRealtime || row.expected.kindCase() == Case::volcengineRealtime;
        EXPECT_EQ(converted->name, preset ? converted->name : "Old") << "the name is kept (presets are then renamed)";
        EXPECT_EQ(converted->kind, row.expected);
        const auto stored = h.stored();
        // Searched by id, because the presets added beside it shift the element's position.
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto &p) { return p.id == legacyId; }))
            << "saved in the current form";
    }
}

TEST(ProviderStoreCleanups, RunOnceBehindTheirMarkers)
{
    Harness h;
    const auto plainSocket = provider("Local server", OpenAIRealtimeProviderConfig{"ws://127.0.0.1:9000", "m"});
    const auto secureSocket = provider("Secure", OpenAIRealtimeProviderConfig{"wss://realtime.example.com", "m"});
    const auto assemblyByURL = asr("Transcripts", "https://api.AssemblyAI.com/v2");
    const auto assemblyByName = dashScope("My AssemblyAi engine");
    const auto chatNamedAssembly = chat("AssemblyAI chat");
    // The second and the fifth are near misses that must stay: a realtime provider with a wss URL,
    // and a chat provider whose name contains the searched word. Upper and lower case vary on
    // purpose in the URL and the name, since the match ignores them.
    h.store({plainSocket, secureSocket, assemblyByURL, assemblyByName, chatNamedAssembly});
    // Two leftover keys of an older setting, which opening the store also removes.
    h.defaults->setString(Keys::serverHost, "localhost");
    h.defaults->setInteger(Keys::serverPort, 9000);
    const auto store = h.open(kNoBackend);
    EXPECT_EQ(names(store->providers()), (std::vector<std::string>{"Lirant", "Ondrix", "Secure", "AssemblyAI chat"}));
    EXPECT_FALSE(h.defaults->contains(Keys::serverHost));
    EXPECT_FALSE(h.defaults->contains(Keys::serverPort));
    EXPECT_TRUE(h.defaults->boolean(Keys::cleanup));
    EXPECT_TRUE(h.defaults->boolean(Keys::assemblyAICleanup));

    // Added after the cleanups ran: stays for good.
    store->add(plainSocket);
    store->add(assemblyByURL);
    // This start finds both markers set and leaves the two providers alone, although the first
    // start removed them. It also shows that add saved them, since a new store can only know them
    // from the defaults.
    const auto reopened = h.open(kNoBackend);
    EXPECT_TRUE(reopened->provider(plainSocket.id));
    EXPECT_TRUE(reopened->provider(assemblyByURL.id));
}

TEST(ProviderStoreOperations, NotifyAndSaveAsDocumented)
{
    Harness h;
    const auto store = h.open(kNoBackend);
    // The spy and the write observer below are attached after opening, so the notifications and
    // saves made while seeding are not counted.
    QSignalSpy changed(store.get(), &ProviderStore::providersChanged);
    int saves = 0;
    h.defaults->setWriteObserver([&](std::string_view key, const DefaultsValue *) { saves += key == Keys::storage; });

    store->setProviders(store->providers());
    EXPECT_EQ(changed.count(), 0) << "an equal list notifies nobody";
    // A copy, because the changed list must differ from the store's own when it is handed back; an
    // equal one would be ignored.
    auto list = store->providers();
    list.push_back(chat());
    store->setProviders(list);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(saves, 0) << "assigning the list does not save";

    store->deleteProvider(Uuid::random());
    EXPECT_EQ(changed.count(), 2) << "deleting an unknown id still notifies";
    // This save writes the whole list, so it also stores the chat provider that setProviders had
    // left unsaved.
    EXPECT_EQ(saves, 1);

    auto unknown = chat("Nobody");
    store->update(unknown);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(saves, 1) << "updating an unknown id changes nothing";

    // The copy keeps its id, and update finds the entry to replace by that id. Both the list in
    // memory and the saved one must show the new name.
    auto renamed = store->providers().front();
    renamed.name = "Renamed";
    store->update(renamed);
    EXPECT_EQ(store->providers().front().name, "Renamed");
    EXPECT_EQ(h.stored().front().name, "Renamed");

    // A copy and not a reference, since add may move the elements of the list it would refer to.
    const auto duplicate = store->providers().front();
    store->add(duplicate);
    store->deleteProvider(duplicate.id);
    EXPECT_EQ(store->provider(duplicate.id), std::nullopt) << "delete removes every provider with the id";
    // Looking up without an id gives no provider, so a caller can pass an optional selection
    // straight through.
    EXPECT_EQ(store->provider(std::nullopt), std::nullopt);

    EXPECT_EQ(names(store->providers(AIProviderType::chat)), (std::vector<std::string>{"Chat"}));
    // The renamed preset was the first transcribe provider and was deleted above with its
    // duplicate, so Ondrix has moved up.
    EXPECT_EQ(store->firstProvider(AIProviderType::transcribe)->name, "Ondrix");
}
