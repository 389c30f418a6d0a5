// The provider endpoints and the JSON form of a provider in both directions.
#include "quillo/control/ControlRouter.h"

#include "quillo/bridge/ProviderConfigJson.h"
#include "quillo/control/JsonRequestBody.h"
#include "quillo/settings/ProviderStore.h"

namespace quillo::control {
namespace {

// Shared by the four endpoints below that look a provider up by id, so each answers an unknown one
// with the same 404 text.
constexpr const char *kNotFound = "Provider not found";

} // namespace

// Takes the codec's JSON for the whole kind and keeps only the "config" part. `at` throws when the
// member is absent, so this relies on the codec writing one for the kind. Returning by value
// copies the part out before the temporary object dies.
nlohmann::json ControlRouter::providerKindConfigToDict(const ProviderKind &kind)
{
    return toJson(kind).at("config");
}

nlohmann::json ControlRouter::providerToDict(const AIProviderConfig &provider) const
{
    nlohmann::json object = toJson(provider);
    object["type"] = toJson(provider.type());
    // The key is asked for on each call, so listing the providers makes one lookup per provider.
    // Only the yes or no below is taken from it, and a stored but empty key counts as no key.
    const auto token = provider.apiKey(m_providerChecks.tokens);
    object["hasAPIKey"] = token.has_value() && !token->empty();
    return object;
}

// Used for both create and update. Gives nothing for a non-object, for a request without a string
// "kind", and for a kind or config the codec refuses; the callers turn that into a 400.
std::optional<ProviderKind> ControlRouter::providerKindFromJSON(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto kindName = stringMember(object, "kind");
    if (!kindName)
        return std::nullopt;
    // The codec is strict about optional members; the API reads one of another
    // type as absent, so those are dropped before it reads the kind.
    nlohmann::json config = nlohmann::json::object();
    // Without a usable "config" the object stays empty, and the codec decides whether the named
    // kind can do without one.
    if (const auto *given = objectMember(object, "config"))
        config = *given;
    // Works on the copy, so the caller's request stays as it was. For example, "supportsITN":
    // "yes" is dropped and the rest of the config still decodes, while true or false is kept.
    if (config.contains("supportsITN") && !config["supportsITN"].is_boolean())
        config.erase("supportsITN");
    if (config.contains("cloudTokenKey") && !config["cloudTokenKey"].is_string())
        config.erase("cloudTokenKey");
    // Only these two members reach the codec; the request's other members, such as "name", are
    // left behind.
    const nlohmann::json normalized{{"kind", *kindName}, {"config", std::move(config)}};
    auto kind = decodeProviderJson<ProviderKind>(normalized);
    if (!kind)
        return std::nullopt;
    return std::move(*kind);
}

ControlResponse ControlRouter::getProviders() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto &provider : m_providerStore.providers())
        list.push_back(providerToDict(provider));
    return ControlResponse::json({{"providers", std::move(list)}});
}

// The body, the name and the kind are checked in that order before the store is touched, so a
// refused request adds nothing. The id is made here and none is read from the body.
ControlResponse ControlRouter::createProvider(const Body &body)
{
    const auto object = parseJsonObject(body);
    if (!object)
        return ControlResponse::error("Invalid JSON body", 400);
    const auto name = stringMember(*object, "name");
    if (!name)
        return ControlResponse::error("Missing required field: name", 400);
    auto kind = providerKindFromJSON(*object);
    if (!kind)
        return ControlResponse::error("Missing or invalid provider kind/config", 400);
    AIProviderConfig provider{Uuid::random(), *name, std::move(*kind)};
    m_providerStore.add(provider);
    return ControlResponse::json(providerToDict(provider), 201);
}

ControlResponse ControlRouter::getProvider(const Uuid &id) const
{
    const auto provider = m_providerStore.provider(id);
    if (!provider)
        return ControlResponse::error(kNotFound, 404);
    return ControlResponse::json(providerToDict(*provider));
}

// Changes are gathered first and handed to the store by a single `update` at the end. A refused
// kind returns before that call, even when the request also held a good name.
ControlResponse ControlRouter::updateProvider(const Uuid &id, const Body &body)
{
    auto provider = m_providerStore.provider(id);
    if (!provider)
        return ControlResponse::error(kNotFound, 404);
    const auto object = parseJsonObject(body);
    if (!object)
        return ControlResponse::error("Invalid JSON body", 400);
    // Unlike on creation the name is optional: when it is missing, the present one stays.
    if (const auto name = stringMember(*object, "name"))
        provider->name = *name;
    // Either member calls for a complete kind, since nothing is merged with the old one. A
    // "config" alone is refused for lack of "kind", and a "kind" alone is decoded with an empty
    // config.
    if (object->contains("kind") || object->contains("config")) {
        auto kind = providerKindFromJSON(*object);
        if (!kind)
            return ControlResponse::error("Invalid provider kind/config", 400);
        provider->kind = std::move(*kind);
    }
    m_providerStore.update(*provider);
    return ControlResponse::json(providerToDict(*provider));
}

ControlResponse ControlRouter::deleteProvider(const Uuid &id)
{
    // Looked up first so that an unknown id gets a 404 instead of an ok.
    if (!m_providerStore.provider(id))
        return ControlResponse::error(kNotFound, 404);
    m_providerStore.deleteProvider(id);
    return ControlResponse::ok();
}

// The body is ignored and no key is written. An unknown id still gets its 404; a known one gets
// 410, for a feature that is gone.
ControlResponse ControlRouter::updateProviderAPIKey(const Uuid &id, const Body &) const
{
    if (!m_providerStore.provider(id))
        return ControlResponse::error(kNotFound, 404);
    return ControlResponse::error("Updating provider API keys is no longer supported.", 410);
}

} // namespace quillo::control
