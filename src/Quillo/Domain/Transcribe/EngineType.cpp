/*
 * Converts engines to their text names and back; the reverse lookup compares against rawValue, so
 * both directions share one set of names.
 */
#include "Domain/Transcribe/EngineType.h"

namespace quillo::app {

std::string_view rawValue(EngineType engine)
{
    switch (engine) {
    case EngineType::mlx:
        return "mlx";
    case EngineType::dashscope:
        return "dashscope";
    case EngineType::volcengine:
        return "volcengine";
    }
    // Reached only by a value outside the listed enumerators.
    return "mlx";
}

std::optional<EngineType> engineTypeFromRawValue(std::string_view raw)
{
    for (const auto engine : kAllEngineTypes) {
        if (rawValue(engine) == raw)
            return engine;
    }
    return std::nullopt;
}

} // namespace quillo::app
