/*
 * Converts model variants to their text names and back. Parsing compares against rawValue()
 * itself, so the names are kept in one place; the match is exact and case-sensitive, and unknown
 * text gives no value.
 */
#include "quillo/models/ModelVariant.h"

namespace quillo::models {

std::string_view rawValue(ModelVariant variant)
{
    switch (variant) {
    case ModelVariant::turbo:
        return "turbo";
    case ModelVariant::fast:
        return "fast";
    case ModelVariant::balanced:
        return "balanced";
    case ModelVariant::quality:
        return "quality";
    }
    return "turbo";
}

std::optional<ModelVariant> modelVariantFromRawValue(std::string_view raw)
{
    for (const ModelVariant variant : kAllModelVariants)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

} // namespace quillo::models
