/*
 * Turns warmup values into text: a source into its fixed name, and an inference error into its
 * description.
 */
#include "quillo/startup/WarmupSource.h"

namespace quillo::startup {

std::string_view rawValue(WarmupSource source)
{
    switch (source) {
    case WarmupSource::background:
        return "background";
    case WarmupSource::foreground:
        return "foreground";
    case WarmupSource::manual:
        return "manual";
    case WarmupSource::settingsSwitch:
        return "settingsSwitch";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "background";
}

} // namespace quillo::startup

#include "quillo/startup/WarmupErrorDescription.h"

namespace quillo::startup {

std::string warmupErrorDescription(const InferenceError &error)
{
    // An unavailable provider is described by its detail alone; other kinds use the error's full
    // description.
    if (error.kind() == InferenceError::Kind::providerUnavailable)
        return error.detail();
    return error.describe();
}

} // namespace quillo::startup
