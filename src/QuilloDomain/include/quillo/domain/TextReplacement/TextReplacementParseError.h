#pragma once
// One faulty line of a text-replacement rule text.
#include <string>

namespace quillo::domain {

struct TextReplacementParseError {
    int line = 0; // counting from 1
    std::string message;

    friend bool operator==(const TextReplacementParseError &, const TextReplacementParseError &) = default;
};

} // namespace quillo::domain
