/*
 * Gives startup values their text forms: raw names for permissions, which can be parsed back, and
 * debug descriptions for blocker reasons and stages. The descriptions nest, since a blocked stage
 * includes the text of its reason, which in turn lists permissions by raw name. Both descriptions
 * visit the held alternative, so a new alternative needs a lambda that accepts it.
 */
#include "quillo/app/StartupState.h"

#include "quillo/bridge/Overloaded.h"

namespace quillo::app {

namespace {
std::string quoted(const std::string &text)
{
    // The quotes keep an empty model id visible, as in builtinModelMissing("").
    return "\"" + text + "\"";
}
} // namespace

std::string_view rawValue(StartupPermission permission)
{
    switch (permission) {
    case StartupPermission::accessibility:
        return "accessibility";
    case StartupPermission::inputMonitoring:
        return "inputMonitoring";
    case StartupPermission::microphone:
        return "microphone";
    }
    return "accessibility";
}

std::optional<StartupPermission> startupPermissionFromRawValue(std::string_view raw)
{
    // Comparing with rawValue() keeps both directions in step without a second table of names. A
    // new permission must be added to this list too, or its name parses to nullopt.
    for (auto permission :
         {StartupPermission::accessibility, StartupPermission::inputMonitoring, StartupPermission::microphone}) {
        // The match is exact, including case: "microphone" is found, while "Microphone" and an
        // empty string give nullopt.
        if (raw == rawValue(permission))
            return permission;
    }
    return std::nullopt;
}

std::string StartupBlockerReason::debugDescription() const
{
    // std::visit needs the same return type from each lambda, which is why the plain literal for
    // MissingProvider is wrapped in std::string.
    return std::visit(Overloaded{[](const MissingPermissions &m) {
                                     std::string list;
                                     for (auto permission : m.permissions) {
                                         // The separator goes before each name except the first:
                                         // microphone and accessibility give
                                         // missingPermissions([microphone, accessibility]), and no
                                         // permissions give missingPermissions([]).
                                         if (!list.empty())
                                             list += ", ";
                                         list += rawValue(permission);
                                     }
                                     return "missingPermissions([" + list + "])";
                                 },
                                 [](const ProviderSetupRequired &p) {
                                     return "providerSetupRequired(" + p.providerId.toString() + ")";
                                 },
                                 [](const BuiltinModelMissing &b) {
                                     return "builtinModelMissing(" + quoted(b.modelId) + ")";
                                 },
                                 [](const BuiltinIncompatible &b) {
                                     return "builtinIncompatible(" + b.status.debugDescription() + ")";
                                 },
                                 [](const MissingProvider &) { return std::string("missingProvider"); }},
                      m_value);
}

std::string StartupStage::debugDescription() const
{
    // A blocked stage with no provider ends in "reason: missingProvider)", the reason's own text
    // placed inside the stage's.
    return std::visit(Overloaded{[](const Blocked &b) {
                                     return "blocked(route: " + std::string(rawValue(b.route)) +
                                            ", reason: " + b.reason.debugDescription() + ")";
                                 },
                                 [](const Booting &b) {
                                     return "booting(providerId: " + b.providerId.toString() +
                                            ", modelId: " + quoted(b.modelId) + ")";
                                 },
                                 [](const None &) { return std::string("none"); }},
                      m_value);
}

} // namespace quillo::app
