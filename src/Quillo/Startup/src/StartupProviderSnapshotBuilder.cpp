/*
 * Condenses a provider's configuration into the facts startup decides on: token, setup need, model
 * and local readiness. The token part runs for every provider; the runtime and file checks run
 * only for on-device ones, and the others count as ready at once. Outside lookups go through the
 * dependencies and the token lookup, which the shorter overload takes from the shared cache.
 */
#include "quillo/startup/StartupProviderSnapshotBuilder.h"

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace quillo::startup {

using models::MLXModelDirectoryResolver;

StartupProviderSnapshotBuilder::Dependencies StartupProviderSnapshotBuilder::Dependencies::live(
    std::function<app::MLXCompatibilityStatus()> mlxCompatibility)
{
    return {
        .mlxCompatibility = std::move(mlxCompatibility),
        .ensureTokenizerLinked =
            [](const std::string &modelId) { MLXModelDirectoryResolver::ensureTokenizerLinkedIfMissing(modelId); },
        .hasMetalLibrary = [] { return models::MLXMetalLibraryLocator::locate().has_value(); },
        .hasModelFiles =
            [](const std::string &modelId) {
                const auto root = MLXModelDirectoryResolver::modelsRootDirectory();
                // An identifier without a folder lacks every file.
                return MLXModelDirectoryResolver::missingModelFiles(modelId, root).empty();
            },
    };
}

namespace {

std::string modelIdOf(const ProviderKind &kind)
{
    // std::visit needs a lambda for every alternative with one common return type, so a new
    // provider kind does not compile until it is added here. The Volcengine configuration is not
    // read; it gets a fixed name, built as std::string to match the others.
    return std::visit(Overloaded{[](const BuiltinProviderConfig &c) { return c.model; },
                                 [](const DashScopeRealtimeProviderConfig &c) { return c.model; },
                                 [](const OpenAIRealtimeProviderConfig &c) { return c.model; },
                                 [](const ChatCompletionASRProviderConfig &c) { return c.model; },
                                 [](const OpenAIChatProviderConfig &c) { return c.model; },
                                 [](const VolcengineRealtimeProviderConfig &) { return std::string("seed-streaming"); }},
                      kind.value());
}

} // namespace

app::StartupProviderSnapshot StartupProviderSnapshotBuilder::makeSnapshot(const AIProviderConfig &provider,
                                                                          const Dependencies &deps,
                                                                          const CloudTokenLookup &tokens)
{
    app::StartupProviderSnapshot snapshot;
    snapshot.id = provider.id;
    const auto capabilities = provider.capabilities();
    // Taken from where the provider executes, not from its kind, which is why the kind is tested
    // separately further down.
    snapshot.isBuiltin = capabilities.executionDomain == ProviderExecutionDomain::onDevice;

    bool usableToken = false;
    if (capabilities.cloudTokenKey) {
        const auto token = tokens.get(*capabilities.cloudTokenKey);
        // A missing token and one of blanks only, such as "  ", both count as unusable.
        usableToken = token && !unicode::isBlank(*token);
    }
    // The order matters: a usable token wins even when an API key is required. Without one, a
    // provider that requires a cloud token gets false for both flags, and one that requires just
    // an API key gets true for both.
    if (usableToken) {
        snapshot.hasUsableCloudToken = true;
        snapshot.requiresSetup = false;
    } else if (capabilities.requiresCloudToken) {
        // The token arrives with cloud access; the readiness gate waits for it.
        snapshot.hasUsableCloudToken = false;
        snapshot.requiresSetup = false;
    } else {
        // True here means that no cloud token stands in the way, not that one was found.
        snapshot.hasUsableCloudToken = true;
        snapshot.requiresSetup = capabilities.requiresAPIKey;
    }

    snapshot.modelId = modelIdOf(provider.kind);

    if (!snapshot.isBuiltin) {
        snapshot.builtinReady = true;
        snapshot.mlxCompatibility = app::MLXCompatibilityStatus::Compatible{};
        return snapshot;
    }
    snapshot.mlxCompatibility = deps.mlxCompatibility();
    // Stays false on each early return below; only a compatible machine with the Metal library and
    // all model files turns it true.
    snapshot.builtinReady = false;
    // Leaving here also keeps the tokenizer link from being made for a model that cannot run or is
    // not of the builtin kind.
    if (!snapshot.mlxCompatibility.isCompatible() || provider.kind.kindCase() != ProviderKind::Case::builtin)
        return snapshot;
    // The link may complete the folder, so it comes before the file check.
    deps.ensureTokenizerLinked(snapshot.modelId);
    if (!deps.hasMetalLibrary())
        return snapshot;
    snapshot.builtinReady = deps.hasModelFiles(snapshot.modelId);
    return snapshot;
}

app::StartupProviderSnapshot StartupProviderSnapshotBuilder::makeSnapshot(const AIProviderConfig &provider,
                                                                          const Dependencies &deps)
{
    return makeSnapshot(provider, deps, auth::CloudTokenCache::shared());
}

} // namespace quillo::startup
