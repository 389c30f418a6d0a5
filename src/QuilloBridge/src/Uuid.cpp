/*
 * Makes, parses and prints 16-byte UUIDs, and hashes them for use as keys. Random ones are filled
 * from the kernel's generator before the version and variant bits are forced. Parsing and printing
 * share the 8-4-4-4-12 text layout.
 */
#include "quillo/bridge/Uuid.h"

#include <sys/random.h>

#include <cstring>
#include <random>

#include "quillo/bridge/Ascii.h"

namespace quillo {
namespace {

void fillRandom(Uuid::Bytes &bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May return fewer bytes than asked for, so each pass requests only the rest.
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < bytes.size()) {
        // getrandom cannot fail on a kernel this program supports; keep a
        // usable fallback anyway rather than returning a predictable UUID.
        std::random_device device;
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(device());
    }
}

} // namespace

Uuid Uuid::random()
{
    Bytes bytes{};
    fillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // With 36 characters and hyphens at the four fixed places, the digits form 16 whole pairs. The
    // last pair starts at 34, so text[i + 1] stays in range.
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const auto hi = ascii::hexDigitValue(text[i]);
        const auto lo = ascii::hexDigitValue(text[i + 1]);
        if (!hi || !lo)
            return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(*hi * 16 + *lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Hyphens before these bytes land at text positions 8, 13, 18 and 23, where parse()
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kDigits[m_bytes[i] >> 4]);
        out.push_back(kDigits[m_bytes[i] & 0x0F]);
    }
    return out;
}

bool Uuid::isNil() const
{
    for (auto b : m_bytes)
        if (b != 0)
            return false;
    return true;
}

} // namespace quillo

std::size_t std::hash<quillo::Uuid>::operator()(const quillo::Uuid &uuid) const noexcept
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.bytes().data(), 8);
    std::memcpy(&b, uuid.bytes().data() + 8, 8);
    // A plain XOR would give 0 whenever both halves are equal and ignore their order; multiplying
    // one half first makes the order count.
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
