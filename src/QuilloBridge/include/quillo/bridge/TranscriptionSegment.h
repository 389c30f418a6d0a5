#pragma once
// One timed stretch of recognised text, as the recogniser numbers it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillo {

struct TranscriptionSegment {
    std::int64_t id = 0;
    double start = 0; // seconds from the beginning of the audio
    double end = 0;   // seconds
    std::string text;

    friend bool operator==(const TranscriptionSegment &, const TranscriptionSegment &) = default;
};

} // namespace quillo

template <>
struct std::hash<quillo::TranscriptionSegment> {
    std::size_t operator()(const quillo::TranscriptionSegment &segment) const noexcept;
};
