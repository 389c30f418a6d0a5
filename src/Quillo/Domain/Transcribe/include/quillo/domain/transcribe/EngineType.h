#pragma once
// The transcription engines offered to the user: the on-device model and two
// cloud services. Providers map to engines and back through ProviderResolver.
#include <array>
#include <optional>
#include <string_view>

namespace quillo::domain::transcribe {

enum class EngineType { mlx, dashscope, volcengine };

inline constexpr std::array kAllEngineTypes = {EngineType::mlx, EngineType::dashscope, EngineType::volcengine};

// "mlx", "dashscope", "volcengine".
std::string_view rawValue(EngineType engine);
// Exact match; nothing for any other text.
std::optional<EngineType> engineTypeFromRawValue(std::string_view raw);

} // namespace quillo::domain::transcribe
