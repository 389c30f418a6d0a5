/*
 * Keeps the ordered list of AI providers in memory and stores it as a JSON array under one key of
 * UserDefaults. Construction loads the list, runs cleanups that each happen once and are
 * remembered by a Boolean key, and then either completes the list with built-in and preset entries
 * or seeds a new one. add(), update() and deleteProvider() change the list, emit providersChanged
 * and then save. Elements that could not be decoded are held as text beside the list and written
 * back with each save, so they outlast edits to the others.
 */
#include "quillo/settings/ProviderStore.h"

#include <QString>

#include <algorithm>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/models/OnDeviceSupport.h"

namespace quillo::settings {
namespace {

namespace Keys = ProviderStoreKeys;
using Case = ProviderKind::Case;

// Service addresses the conversions and cleanups recognise.
constexpr std::array<std::string_view, 2> kDashScopeRealtimeHosts = {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com"};
constexpr std::string_view kVolcengineSpeechDomain = "openspeech.bytedance.com";
constexpr std::string_view kAssemblyAIDomain = "assemblyai.com";

// Compares case exactly, so callers pass text already in lower case.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Each call draws a new random id, so two built-in entries made here are never the same provider.
// The same holds for the two makers below.
AIProviderConfig makeBuiltin()
{
    return {Uuid::random(), std::string(ProviderPresets::builtinName),
            BuiltinProviderConfig{std::string(ProviderPresets::builtinModel)}};
}

AIProviderConfig makeDashScope()
{
    return {Uuid::random(), std::string(ProviderPresets::dashScopeName),
            DashScopeRealtimeProviderConfig{std::string(ProviderPresets::dashScopeModel)}};
}

AIProviderConfig makeVolcengine()
{
    return {Uuid::random(), std::string(ProviderPresets::volcengineName), VolcengineRealtimeProviderConfig{}};
}

// The base URL of the kinds that have one.
std::optional<std::string_view> baseURL(const AIProviderConfig &provider)
{
    if (const auto *realtime = std::get_if<OpenAIRealtimeProviderConfig>(&provider.kind.value()))
        return realtime->baseURL;
    if (const auto *asr = std::get_if<ChatCompletionASRProviderConfig>(&provider.kind.value()))
        return asr->baseURL;
    return std::nullopt;
}

// Accepts an element only if all five keys are present as strings and both the id and the type can
// be parsed. Further keys are ignored. Anything else gives nothing, and load() then files the
// element as unreadable.
std::optional<ProviderStore::LegacyProvider> decodeLegacy(const nlohmann::json &json)
{
    if (!json.is_object())
        return std::nullopt;
    for (const char *key : {"id", "name", "type", "baseURL", "model"}) {
        if (!json.contains(key) || !json[key].is_string())
            return std::nullopt;
    }
    const auto id = Uuid::parse(json["id"].get<std::string>());
    const auto type = aiProviderTypeFromRawValue(json["type"].get<std::string>());
    if (!id || !type)
        return std::nullopt;
    return ProviderStore::LegacyProvider{*id, json["name"].get<std::string>(), *type, json["baseURL"].get<std::string>(),
                                         json["model"].get<std::string>()};
}

} // namespace

// The order of the steps matters. The cleanups need the loaded list, and they can empty it, so the
// choice between completing and seeding comes after them.
ProviderStore::ProviderStore(UserDefaults &defaults, CompatibilityProvider compatibility,
                             DeleteMatchingKeychainItems deleteMatchingKeychainItems, QObject *parent)
    : QObject(parent), m_defaults(defaults)
{
    load();
    // The flag makes this a single pass over the keychain; later starts skip it.
    if (!m_defaults.boolean(Keys::providerAPIKeyCleanup)) {
        // Provider keys are never kept in the keychain any more.
        if (deleteMatchingKeychainItems)
            deleteMatchingKeychainItems("provider.", std::string_view(".apiKey"));
        m_defaults.setBool(Keys::providerAPIKeyCleanup, true);
    }
    cleanupRemovedProviders();
    cleanupAssemblyAIProviders();
    // The callback, when given, takes the place of the real hardware check.
    const auto status = compatibility ? compatibility() : models::currentMLXCompatibility();
    // An empty list covers a first start, a stored value that could not be read and a list whose
    // entries were all deleted: each leads to the default set. On an incompatible machine a filled
    // list only gets the remote presets, and a built-in entry already in it stays.
    if (!m_providers.empty()) {
        if (status.isCompatible())
            ensureBuiltinTranscribeProvider();
        ensurePresetRemoteProviders();
    } else {
        seedDefaultProviders(status.isCompatible());
    }
}

// Changes only the list in memory; nothing is written to the defaults here. An equal list is taken
// over without a signal, which keeps listeners from reacting to a change that is none.
void ProviderStore::setProviders(std::vector<AIProviderConfig> providers)
{
    if (providers == m_providers) {
        m_providers = std::move(providers);
        return;
    }
    m_providers = std::move(providers);
    Q_EMIT providersChanged();
}

// Returns a copy, so changes to it reach the store only through update().
std::optional<AIProviderConfig> ProviderStore::provider(std::optional<Uuid> id) const
{
    if (!id)
        return std::nullopt;
    const auto it = std::find_if(m_providers.begin(), m_providers.end(), [&](const auto &p) { return p.id == *id; });
    if (it == m_providers.end())
        return std::nullopt;
    return *it;
}

void ProviderStore::add(AIProviderConfig provider)
{
    m_providers.push_back(std::move(provider));
    changedInPlace();
    save();
}

void ProviderStore::update(const AIProviderConfig &provider)
{
    const auto it = std::find_if(m_providers.begin(), m_providers.end(), [&](const auto &p) { return p.id == provider.id; });
    // An unknown id is ignored: nothing is added, signalled or saved.
    if (it == m_providers.end())
        return;
    *it = provider;
    changedInPlace();
    save();
}

// An id that is not in the list still causes a signal and a save, with the list unchanged.
void ProviderStore::deleteProvider(const Uuid &id)
{
    std::erase_if(m_providers, [&](const auto &p) { return p.id == id; });
    changedInPlace();
    save();
}

std::vector<AIProviderConfig> ProviderStore::providers(AIProviderType type) const
{
    std::vector<AIProviderConfig> result;
    std::copy_if(m_providers.begin(), m_providers.end(), std::back_inserter(result),
                 [&](const auto &p) { return p.type() == type; });
    return result;
}

// List order decides which provider is returned when several share the type, so inserting at the
// front can change the answer.
std::optional<AIProviderConfig> ProviderStore::firstProvider(AIProviderType type) const
{
    const auto it = std::find_if(m_providers.begin(), m_providers.end(), [&](const auto &p) { return p.type() == type; });
    if (it == m_providers.end())
        return std::nullopt;
    return *it;
}

// Announces edits made directly on m_providers, without the comparison setProviders() makes.
// Callers that also save do so afterwards, so a directly connected slot sees the new list while
// the defaults still hold the old text.
void ProviderStore::changedInPlace()
{
    Q_EMIT providersChanged();
}

// Fills the list from the stored array. A missing value leaves the list empty, which the
// constructor answers by seeding.
void ProviderStore::load()
{
    const auto stored = m_defaults.data(Keys::storage);
    if (!stored)
        return;
    const auto json = nlohmann::json::parse(*stored, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return; // unreadable as a whole: the seeding below replaces it
    // The same text again with its keys in stored order, for the elements
    // that are written back as they were.
    const auto asStored = nlohmann::ordered_json::parse(*stored, nullptr, false);
    // Element by element, so one element that cannot be read costs only itself.
    std::vector<AIProviderConfig> providers;
    bool migrated = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        // The current form is tried first and the older one only when that fails. If both fail,
        // the error reported is the one from the current form.
        auto current = decodeProviderJson<AIProviderConfig>(json[i]);
        if (current) {
            providers.push_back(std::move(*current));
            continue;
        }
        if (const auto legacy = decodeLegacy(json[i])) {
            providers.push_back(migrateLegacyProvider(*legacy));
            migrated = true;
            continue;
        }
        m_loadIssues.push_back({i, current.error()});
        // Both parses come from the same text, so index i names the same element in each. The text
        // kept here is what save() appends later.
        m_unreadableEntries.push_back(asStored[i].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The list is replaced only after the loop. A migration then saves at once, which needs both
    // the new list and the collected unreadable elements in place.
    m_providers = std::move(providers);
    changedInPlace();
    if (migrated)
        save(); // rewritten in the current form at once
}

void ProviderStore::save()
{
    // A compact JSON array, written element by element so that the unreadable
    // elements keep their stored form.
    std::string text = "[";
    const auto append = [&text](const std::string &element) {
        // The opening bracket alone has length 1, so the first element gets no comma: elements a
        // and b give [a,b], and no elements give [].
        if (text.size() > 1)
            text += ',';
        text += element;
    };
    for (const auto &provider : m_providers)
        append(toJson(provider).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // These go after the providers, so an unreadable element that stood first moves to the end at
    // the next save.
    for (const auto &element : m_unreadableEntries)
        append(element);
    text += ']';
    m_defaults.setData(Keys::storage, std::move(text));
}

// Picks the new kind from the type and the address; the first match wins, so the special cases
// stand before the general ones. Id and name carry over, which keeps references by id valid. Tests
// use the lower-case address, while the trimmed one with its own capitals is stored.
AIProviderConfig ProviderStore::migrateLegacyProvider(const LegacyProvider &legacy)
{
    const std::string url = unicode::trimmed(legacy.baseURL);
    const std::string lowerURL = ascii::lowered(url);
    const std::string model = unicode::trimmed(legacy.model);
    auto make = [&](ProviderKind kind) { return AIProviderConfig{legacy.id, legacy.name, std::move(kind)}; };

    // Chat entries are settled here, so the address tests below see only the remaining types.
    if (legacy.type == AIProviderType::chat)
        return make(OpenAIChatProviderConfig(url, model, std::string(contains(lowerURL, "dashscope") ? "dashscope" : "openai_chat")));
    if (lowerURL.starts_with("builtin://") || lowerURL.starts_with("mlx://"))
        return make(BuiltinProviderConfig{model.empty() ? std::string(ProviderPresets::builtinModel) : model});
    const bool webSocket = lowerURL.starts_with("ws://") || lowerURL.starts_with("wss://");
    const bool dashScopeHost = std::any_of(kDashScopeRealtimeHosts.begin(), kDashScopeRealtimeHosts.end(),
                                           [&](std::string_view host) { return contains(lowerURL, host); });
    if (webSocket && dashScopeHost)
        return make(DashScopeRealtimeProviderConfig{model.empty() ? std::string(ProviderPresets::dashScopeModel) : model});
    // Checked before the plain WebSocket case, which would otherwise claim a ws or wss address on
    // this domain. The stored address and model are dropped.
    if (contains(lowerURL, kVolcengineSpeechDomain))
        return make(VolcengineRealtimeProviderConfig{});
    if (webSocket)
        return make(OpenAIRealtimeProviderConfig{url, model});
    return make(ChatCompletionASRProviderConfig{url, model, contains(lowerURL, "dashscope")});
}

void ProviderStore::cleanupRemovedProviders()
{
    if (m_defaults.boolean(Keys::cleanup))
        return;
    const auto count = m_providers.size();
    std::erase_if(m_providers, [](const AIProviderConfig &p) {
        const auto *realtime = std::get_if<OpenAIRealtimeProviderConfig>(&p.kind.value());
        return p.type() == AIProviderType::transcribe && realtime && realtime->baseURL.starts_with("ws://");
    });
    if (m_providers.size() != count) {
        changedInPlace();
        save();
    }
    m_defaults.remove(Keys::serverHost);
    m_defaults.remove(Keys::serverPort);
    m_defaults.setBool(Keys::cleanup, true);
}

// An entry goes if its address or its name mentions the service. Only transcription entries are
// considered, so a chat provider with such a name stays.
void ProviderStore::cleanupAssemblyAIProviders()
{
    if (m_defaults.boolean(Keys::assemblyAICleanup))
        return;
    const auto count = m_providers.size();
    std::erase_if(m_providers, [](const AIProviderConfig &p) {
        if (p.type() != AIProviderType::transcribe)
            return false;
        const auto kindCase = p.kind.kindCase();
        if (kindCase == Case::openaiRealtime || kindCase == Case::chatCompletionASR) {
            // The address is looked at only for the two kinds that baseURL() covers; for the
            // others the name alone decides.
            if (const auto url = baseURL(p); url && contains(ascii::lowered(*url), kAssemblyAIDomain))
                return true;
        }
        // Matches anywhere in the name and in any case, so "My AssemblyAI 2" is removed too.
        return QString::fromStdString(p.name).contains(QStringLiteral("assemblyai"), Qt::CaseInsensitive);
    });
    if (m_providers.size() != count) {
        changedInPlace();
        save();
    }
    m_defaults.setBool(Keys::assemblyAICleanup, true);
}

// Expects an empty list, as it only appends. Without a built-in entry the stored provider id is
// removed, so it cannot point to a provider that is not in the list.
void ProviderStore::seedDefaultProviders(bool includeBuiltin)
{
    if (includeBuiltin) {
        auto builtin = makeBuiltin();
        // The id is read before the entry is moved into the list on the next line.
        m_defaults.setString(Keys::migratedTranscribeProviderId, builtin.id.toString());
        m_providers.push_back(std::move(builtin));
    } else {
        m_defaults.remove(Keys::migratedTranscribeProviderId);
    }
    m_providers.push_back(makeDashScope());
    m_providers.push_back(makeVolcengine());
    changedInPlace();
    save();
}

// One built-in entry anywhere in the list is enough; it is neither moved nor changed. A new one
// goes to the front.
void ProviderStore::ensureBuiltinTranscribeProvider()
{
    if (std::any_of(m_providers.begin(), m_providers.end(), [](const auto &p) { return p.kind.kindCase() == Case::builtin; }))
        return;
    m_providers.insert(m_providers.begin(), makeBuiltin());
    changedInPlace();
    save();
}

// Leaves exactly one DashScope and one Volcengine realtime entry, in that order, right after the
// first built-in entry or at the front if there is none. The first existing entry of each kind
// keeps its id and settings but gets the preset name; further ones are dropped. For example, [A,
// builtin, Volcengine, B, DashScope] becomes [A, builtin, DashScope, Volcengine, B].
void ProviderStore::ensurePresetRemoteProviders()
{
    const auto before = m_providers;
    // Returns a copy, which has to outlive the removal of the original from the list below.
    auto firstOf = [&](Case kindCase) -> std::optional<AIProviderConfig> {
        const auto it = std::find_if(m_providers.begin(), m_providers.end(), [&](const auto &p) { return p.kind.kindCase() == kindCase; });
        if (it == m_providers.end())
            return std::nullopt;
        return *it;
    };
    auto dashScope = firstOf(Case::dashscopeRealtime);
    if (dashScope)
        dashScope->name = ProviderPresets::dashScopeName;
    else
        dashScope = makeDashScope();
    auto volcengine = firstOf(Case::volcengineRealtime);
    if (volcengine)
        volcengine->name = ProviderPresets::volcengineName;
    else
        volcengine = makeVolcengine();

    std::erase_if(m_providers, [](const auto &p) {
        return p.kind.kindCase() == Case::dashscopeRealtime || p.kind.kindCase() == Case::volcengineRealtime;
    });
    const auto builtin = std::find_if(m_providers.begin(), m_providers.end(), [](const auto &p) { return p.kind.kindCase() == Case::builtin; });
    // The position is worked out after the removal, because that shifts the entries. It is kept as
    // an index since the first insert can invalidate iterators; the helper below makes a fresh one
    // each time.
    const std::size_t index = builtin == m_providers.end() ? 0 : static_cast<std::size_t>(builtin - m_providers.begin()) + 1;
    const auto at = [&](std::size_t i) {
        return m_providers.begin() + static_cast<std::ptrdiff_t>(std::min(i, m_providers.size()));
    };
    m_providers.insert(at(index), std::move(*dashScope));
    m_providers.insert(at(index + 1), std::move(*volcengine));
    changedInPlace();
    // The signal above goes out in any case, but the write is skipped when the result equals the
    // list at entry, as on a start where the presets are already in place.
    if (m_providers != before)
        save();
}

} // namespace quillo::settings
