#pragma once
// A 128-bit UUID value. Printed in the canonical 8-4-4-4-12 form with upper-case
// hex digits; parsed from that form in either case.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default; // the nil UUID
    explicit constexpr Uuid(const Bytes &bytes) : m_bytes(bytes) {}

    // A random (version 4) UUID from the operating system's random source.
    static Uuid random();
    // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex in either case, no braces).
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const Bytes &bytes() const { return m_bytes; }
    bool isNil() const;

    friend bool operator==(const Uuid &, const Uuid &) = default;
    friend auto operator<=>(const Uuid &, const Uuid &) = default;

private:
    Bytes m_bytes{};
};

} // namespace quillo

template <>
struct std::hash<quillo::Uuid> {
    std::size_t operator()(const quillo::Uuid &uuid) const noexcept;
};
