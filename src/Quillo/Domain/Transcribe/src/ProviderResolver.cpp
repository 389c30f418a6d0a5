/*
 * Maps between engines and stored providers by scanning the provider list in order and returning
 * copies of the first match. The on-device engine is recognised by execution domain, the cloud
 * engines by provider kind. Choosing the selected provider falls back step by step, so it yields
 * nothing only for an empty list.
 */
#include "quillo/domain/transcribe/ProviderResolver.h"

#include <algorithm>

namespace quillo::domain::transcribe {
namespace {

template <class Predicate>
std::optional<AIProviderConfig> firstWhere(std::span<const AIProviderConfig> providers, Predicate predicate)
{
    const auto it = std::find_if(providers.begin(), providers.end(), predicate);
    if (it == providers.end())
        return std::nullopt;
    return *it;
}

bool isKind(const AIProviderConfig &provider, ProviderKind::Case kindCase)
{
    return provider.kind.kindCase() == kindCase;
}

} // namespace

// Gives nullopt when no provider of the engine is stored; it does not substitute one of another
// engine.
std::optional<AIProviderConfig> ProviderResolver::provider(EngineType engine, std::span<const AIProviderConfig> providers) const
{
    switch (engine) {
    case EngineType::mlx:
        return firstWhere(providers, [](const AIProviderConfig &p) {
            return p.capabilities().executionDomain == ProviderExecutionDomain::onDevice;
        });
    case EngineType::dashscope:
        return firstWhere(providers, [](const AIProviderConfig &p) { return isKind(p, ProviderKind::Case::dashscopeRealtime); });
    case EngineType::volcengine:
        return firstWhere(providers, [](const AIProviderConfig &p) { return isKind(p, ProviderKind::Case::volcengineRealtime); });
    }
    return std::nullopt;
}

std::optional<AIProviderConfig> ProviderResolver::selectedTranscribeProvider(std::optional<Uuid> selectedProviderId,
                                                                             std::span<const AIProviderConfig> providers) const
{
    if (providers.empty())
        return std::nullopt;
    // An id that no longer matches a stored provider is not an error; the search goes on with the
    // defaults below.
    if (selectedProviderId) {
        if (auto selected = firstWhere(providers, [&](const AIProviderConfig &p) { return p.id == *selectedProviderId; }))
            return selected;
    }
    if (auto dashscope = firstWhere(providers, [](const AIProviderConfig &p) { return isKind(p, ProviderKind::Case::dashscopeRealtime); }))
        return dashscope;
    // Last resort, whatever its kind; the empty check above makes front() valid.
    return providers.front();
}

EngineType ProviderResolver::engine(const AIProviderConfig &provider) const
{
    // The execution domain is tested before the kind, so an on-device provider is mlx whatever its
    // kind. A cloud provider of any kind other than volcengineRealtime counts as dashscope.
    if (provider.capabilities().executionDomain == ProviderExecutionDomain::onDevice)
        return EngineType::mlx;
    if (isKind(provider, ProviderKind::Case::volcengineRealtime))
        return EngineType::volcengine;
    return EngineType::dashscope;
}

} // namespace quillo::domain::transcribe
