/*
 * Converts engines to their text form and back; the reverse lookup compares the text with rawValue
 * for each entry of kAllEngineTypes, so the match is exact and case-sensitive, and unknown text
 * gives nullopt.
 */
#include "quillo/domain/transcribe/EngineType.h"

namespace quillo::domain::transcribe {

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

} // namespace quillo::domain::transcribe
