/*
 * Decides whether transcription can start or what stands in the way. evaluate() tests permissions,
 * then the provider, then either the built-in model or cloud access, and returns the first
 * obstacle as an Outcome, or Ready. It works only on the values passed in and triggers nothing
 * itself. debugDescription() renders an outcome as text, including the data it carries.
 */
#include "quillo/app/PreflightChecker.h"

#include "quillo/bridge/Overloaded.h"

namespace quillo::app {

namespace {

std::string issueName(CloudAccessBootstrapIssue issue)
{
    switch (issue) {
    case CloudAccessBootstrapIssue::missingToken:
        return "missingToken";
    case CloudAccessBootstrapIssue::transientFailure:
        return "transientFailure";
    case CloudAccessBootstrapIssue::invalidToken:
        return "invalidToken";
    case CloudAccessBootstrapIssue::notConfigured:
        return "notConfigured";
    case CloudAccessBootstrapIssue::invalidResponse:
        return "invalidResponse";
    case CloudAccessBootstrapIssue::providerUnavailable:
        return "providerUnavailable";
    }
    // Reached only if issue holds a value outside the enumerators.
    return "missingToken";
}

std::string reasonName(const CloudAccessBlockReason &reason)
{
    switch (reason.kind()) {
    case CloudAccessBlockReason::Kind::invalidToken:
        return "invalidToken";
    case CloudAccessBlockReason::Kind::machineIDRequired:
        return "machineIDRequired";
    case CloudAccessBlockReason::Kind::unknown:
        break;
    }
    // An unknown reason with code x gives unknown(code: "x"), and one without a code gives
    // unknown(code: nil). The quotes keep a code spelled nil apart from a missing one. The
    // parentheses are needed because + binds tighter than the conditional operator.
    return "unknown(code: " + (reason.code() ? "\"" + *reason.code() + "\"" : std::string("nil")) + ")";
}

} // namespace

std::string PreflightChecker::Outcome::debugDescription() const
{
    // Alternatives that carry data print it in parentheses, and the others print just their name.
    // The handlers all return std::string, as std::visit requires.
    return std::visit(Overloaded{[](const NeedsPermissions &n) {
                                     std::string list;
                                     for (auto permission : n.permissions) {
                                         if (!list.empty())
                                             list += ", ";
                                         list += rawValue(permission);
                                     }
                                     return "needsPermissions([" + list + "])";
                                 },
                                 [](const NeedsProviderSetup &n) {
                                     return "needsProviderSetup(providerId: " + n.providerId.toString() + ")";
                                 },
                                 [](const CloudAccessUnavailable &c) {
                                     return "cloudAccessUnavailable(" + issueName(c.issue) + ")";
                                 },
                                 [](const CloudAccessBlocked &c) {
                                     return "cloudAccessBlocked(" + reasonName(c.reason) + ")";
                                 },
                                 [](const BuiltinIncompatible &b) {
                                     return "builtinIncompatible(" + b.status.debugDescription() + ")";
                                 },
                                 [](const Ready &) { return std::string("ready"); },
                                 [](const NeedsProvider &) { return std::string("needsProvider"); },
                                 [](const CloudAccessPreparing &) { return std::string("cloudAccessPreparing"); },
                                 [](const NeedsBuiltinModelSetup &) { return std::string("needsBuiltinModelSetup"); }},
                      m_value);
}

PreflightChecker::Outcome PreflightChecker::evaluate(const std::vector<StartupPermission> &missingPermissions,
                                                     const std::optional<StartupProviderSnapshot> &provider,
                                                     const std::optional<CloudProviderAccessState> &cloudProviderAccess)
{
    // Permissions come before everything else. With a permission missing and no provider chosen,
    // the result is NeedsPermissions, and the provider is reported on a later evaluation once the
    // permission is granted.
    if (!missingPermissions.empty())
        return Outcome::NeedsPermissions{missingPermissions};
    if (!provider)
        return Outcome::NeedsProvider{};
    // Tested before the built-in and cloud paths split, so it applies to both kinds of provider.
    if (provider->requiresSetup)
        return Outcome::NeedsProviderSetup{provider->id};
    // Each path in this branch returns, so a built-in provider never depends on the cloud access
    // state.
    if (provider->isBuiltin) {
        // Compatibility comes before readiness. Otherwise a machine that cannot run the model
        // could be told to set one up.
        if (!provider->mlxCompatibility.isCompatible())
            return Outcome::BuiltinIncompatible{provider->mlxCompatibility};
        if (provider->builtinReady)
            return Outcome::Ready{};
        return Outcome::NeedsBuiltinModelSetup{};
    }
    // No cloud state yet is treated like an explicit Preparing state, so the caller handles one
    // outcome for both.
    if (!cloudProviderAccess)
        return Outcome::CloudAccessPreparing{};
    // The handlers build different alternatives, so each names Outcome as its return type to give
    // std::visit a single one.
    return std::visit(
        Overloaded{[](const CloudProviderAccessState::Available &) -> Outcome { return Outcome::Ready{}; },
                   [](const CloudProviderAccessState::Blocked &b) -> Outcome {
                       // The snapshot travels with the reason, so whoever handles the outcome gets
                       // both from the same access state.
                       return Outcome::CloudAccessBlocked{b.reason, b.snapshot};
                   },
                   [](const CloudProviderAccessState::Unavailable &u) -> Outcome {
                       return Outcome::CloudAccessUnavailable{u.issue, u.snapshot};
                   },
                   [](const CloudProviderAccessState::Preparing &) -> Outcome {
                       return Outcome::CloudAccessPreparing{};
                   }},
        cloudProviderAccess->value());
}

} // namespace quillo::app
