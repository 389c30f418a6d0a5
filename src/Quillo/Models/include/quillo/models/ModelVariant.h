#pragma once
// The user-facing sizes of the on-device speech model. The model cards, the
// engine selection and the download coordinator key everything on a variant.
#include <array>
#include <optional>
#include <string_view>

namespace quillo::models {

enum class ModelVariant { turbo, fast, balanced, quality };

// Every variant, in the order the model cards show them.
inline constexpr std::array<ModelVariant, 4> kAllModelVariants{ModelVariant::turbo, ModelVariant::fast,
                                                               ModelVariant::balanced, ModelVariant::quality};

// "turbo", "fast", "balanced", "quality".
std::string_view rawValue(ModelVariant variant);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<ModelVariant> modelVariantFromRawValue(std::string_view raw);

} // namespace quillo::models
