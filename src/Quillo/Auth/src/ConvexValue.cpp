/*
 * Converts values between the JSON that Convex exchanges and ordinary nlohmann values. Integers,
 * floats and bytes that plain JSON cannot carry exactly travel as one-member objects holding
 * base64 text. Both directions walk arrays and objects recursively; decoding stops at the first
 * error and hands it up, while encoding has no failure result. The directions are not mirror
 * images: toConvexJson() leaves integers plain, so a caller that needs the tagged form builds it
 * with convexInteger().
 */
#include "quillo/auth/ConvexValue.h"

#include <QByteArray>

#include <bit>
#include <cmath>
#include <cstring>

namespace quillo::auth {

namespace {

std::string base64(const QByteArray &bytes)
{
    return bytes.toBase64().toStdString();
}

std::optional<QByteArray> fromBase64(std::string_view text)
{
    // By default Qt skips characters that are not base64; this flag makes such text fail instead
    // of decoding to something else.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Shifting fixes the byte order whatever the host uses. The value 1 becomes 01 followed by seven
// zero bytes, "AQAAAAAAAAA=" in base64.
QByteArray littleEndian(std::uint64_t value)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

std::uint64_t fromLittleEndian(const QByteArray &bytes)
{
    std::uint64_t value = 0;
    // Without the cast to unsigned char, a byte such as 0xff could be sign-extended and set all
    // the higher bits.
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// The one special member of a {"$...": text} object, or nothing.
const nlohmann::json *specialMember(const nlohmann::json &object, const char *key)
{
    // A tag counts only when it stands alone. With a second member beside it, the object is
    // treated as ordinary and then refused for its reserved name.
    if (object.size() != 1)
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

std::string encodeConvexU64(std::uint64_t value)
{
    return base64(littleEndian(value));
}

std::optional<std::uint64_t> decodeConvexU64(std::string_view text)
{
    const auto bytes = fromBase64(text);
    if (!bytes || bytes->size() != 8)
        return std::nullopt;
    return fromLittleEndian(*bytes);
}

nlohmann::json convexInteger(std::int64_t value)
{
    // The cast keeps the two's complement bits, so -1 is sent as eight 0xff bytes, "//////////8=".
    return {{"$integer", encodeConvexU64(static_cast<std::uint64_t>(value))}};
}

Result<nlohmann::json, std::string> fromConvexJson(const nlohmann::json &value)
{
    if (value.is_array()) {
        auto array = nlohmann::json::array();
        for (const auto &element : value) {
            auto decoded = fromConvexJson(element);
            if (!decoded)
                return decoded;
            array.push_back(std::move(*decoded));
        }
        return array;
    }
    if (!value.is_object())
        return value;
    for (const char *key : {"$integer", "$float", "$bytes"}) {
        const auto *special = specialMember(value, key);
        if (!special)
            continue;
        if (!special->is_string())
            return fail(std::string(key) + " is not text");
        const auto bytes = fromBase64(special->get<std::string>());
        if (!bytes)
            return fail(std::string(key) + " is not base64");
        // The letter after the dollar sign tells the tags apart. Bytes are handled before the
        // length check because they may have any length, whereas the two number forms need exactly
        // eight.
        if (key[1] == 'b')
            return nlohmann::json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
        if (bytes->size() != 8)
            return fail(std::string(key) + " does not hold 8 bytes");
        const std::uint64_t bits = fromLittleEndian(*bytes);
        if (key[1] == 'i')
            return nlohmann::json(static_cast<std::int64_t>(bits));
        return nlohmann::json(std::bit_cast<double>(bits));
    }
    auto object = nlohmann::json::object();
    for (const auto &[name, member] : value.items()) {
        // Reached with a tag that is unknown or has company, so neither slips through as a normal
        // field.
        if (!name.empty() && name.front() == '$')
            return fail("the field name " + name + " is reserved");
        auto decoded = fromConvexJson(member);
        if (!decoded)
            return decoded;
        object[name] = std::move(*decoded);
    }
    return object;
}

nlohmann::json toConvexJson(const nlohmann::json &value)
{
    if (value.is_array()) {
        auto array = nlohmann::json::array();
        for (const auto &element : value)
            array.push_back(toConvexJson(element));
        return array;
    }
    if (value.is_object()) {
        auto object = nlohmann::json::object();
        for (const auto &[name, member] : value.items())
            object[name] = toConvexJson(member);
        return object;
    }
    // JSON has no notation for NaN or the infinities, and nlohmann would write them as null, so
    // their bits are sent instead.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        return {{"$float", base64(littleEndian(std::bit_cast<std::uint64_t>(value.get<double>())))}};
    if (value.is_binary()) {
        const auto &bytes = value.get_binary();
        return {{"$bytes", base64(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())))}};
    }
    return value;
}

} // namespace quillo::auth
