/*
 * Converts a hotword document to JSON text and back. The writer appends to one string and hands
 * the nesting depth down from document to group to entry, so layout and key order follow from the
 * order of the calls. The reader parses with nlohmann::json and walks the tree through Decoder,
 * which stops at the first fault and keeps its kind and place. Each failing Decoder call sets
 * `error` before it returns, and decodeHotwordDocument relies on that when it dereferences it.
 */
#include "quillo/domain/Hotword/HotwordDocument.h"

#include <nlohmann/json.hpp>

namespace quillo::domain {
namespace {

void indent(std::string &out, int depth)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Works byte by byte, which is enough for UTF-8: the bytes of a multi-byte character are all 0x80
// or above and pass through the default branch as they are. The text is not checked for being
// well-formed UTF-8.
void writeString(std::string &out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // The unsigned copy matters where char is signed: a byte such as 0xE4 would otherwise be
        // negative, count as below 0x20 and be escaped like a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        // JSON allows a slash bare or escaped. It is escaped here, so a/b is written as a\/b, and
        // a parser reads both alike.
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Begins with the indentation, so the caller must have just written a line feed. The value follows
// on the same line.
void writeKey(std::string &out, int depth, std::string_view key)
{
    indent(out, depth);
    writeString(out, key);
    out += " : ";
}

void writeBool(std::string &out, bool value)
{
    out += value ? "true" : "false";
}

// `depth` is the level of the line on which the opening brace stands; the members go one level
// deeper and the closing brace returns to it. The opening brace is not indented here because
// writeArray has already done so. Keys go out in alphabetical order.
void writeEntry(std::string &out, const HotwordEntry &entry, int depth)
{
    out += "{\n";
    writeKey(out, depth + 1, "enabled");
    writeBool(out, entry.enabled);
    out += ",\n";
    writeKey(out, depth + 1, "id");
    writeString(out, entry.id.toString());
    out += ",\n";
    // An empty pinyin drops the key instead of writing null. The comma can sit inside the branch
    // because "text" always follows.
    if (entry.pinyin) {
        writeKey(out, depth + 1, "pinyin");
        writeString(out, *entry.pinyin);
        out += ",\n";
    }
    writeKey(out, depth + 1, "text");
    writeString(out, entry.text);
    out += '\n';
    indent(out, depth);
    out += '}';
}

// `write` gets the output, the item and the item's depth. It must neither indent its first line
// nor end with a line feed, since both happen here. An empty list stays on one line as [].
template <class T, class Write>
void writeArray(std::string &out, const std::vector<T> &items, int depth, Write &&write)
{
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        indent(out, depth + 1);
        write(out, items[i], depth + 1);
        // JSON forbids a comma after the last item: of three items, indexes 0 and 1 get one and
        // index 2 does not.
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += ']';
}

// Keeps the same layout rules as writeEntry. In a document a group stands at depth 2, its keys at
// 3 and its entries at 4.
void writeGroup(std::string &out, const HotwordGroup &group, int depth)
{
    out += "{\n";
    writeKey(out, depth + 1, "enabled");
    writeBool(out, group.enabled);
    out += ",\n";
    writeKey(out, depth + 1, "entries");
    writeArray(out, group.entries, depth + 1, writeEntry);
    out += ",\n";
    writeKey(out, depth + 1, "id");
    writeString(out, group.id.toString());
    out += ",\n";
    writeKey(out, depth + 1, "name");
    writeString(out, group.name);
    out += '\n';
    indent(out, depth);
    out += '}';
}

using Json = nlohmann::json;

// Typed readers over the parsed tree. They signal failure by an empty optional, null or false, so
// a caller only tests the result and returns at once. `where` is the path of the enclosing object
// with its trailing dot, to which the key is appended: "groups[0]." and "id" give "groups[0].id".
struct Decoder {
    // Nothing clears this, so one Decoder serves one document.
    std::optional<HotwordDecodeError> error;

    // Call isObject first: on a value that is not an object, find gives end, and the fault would
    // be reported as a missing key instead of a wrong type. The pointer leads into the parsed tree
    // and lasts only as long as that tree.
    const Json *member(const Json &object, const char *key, const std::string &where)
    {
        const auto found = object.find(key);
        if (found == object.end()) {
            error = HotwordDecodeError{HotwordDecodeErrorKind::missingKey, where + key};
            return nullptr;
        }
        return &*found;
    }

    // A null value is a wrong type here, not a missing key.
    std::optional<std::string> string(const Json &object, const char *key, const std::string &where)
    {
        const Json *value = member(object, key, where);
        if (!value)
            return std::nullopt;
        if (!value->is_string()) {
            error = HotwordDecodeError{HotwordDecodeErrorKind::wrongType, where + key};
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    // Takes true and false only; the number 1 or the string "true" is a wrong type.
    std::optional<bool> boolean(const Json &object, const char *key, const std::string &where)
    {
        const Json *value = member(object, key, where);
        if (!value)
            return std::nullopt;
        if (!value->is_boolean()) {
            error = HotwordDecodeError{HotwordDecodeErrorKind::wrongType, where + key};
            return std::nullopt;
        }
        return value->get<bool>();
    }

    // A missing key or a non-string is recorded by string(); only text that does not parse is
    // recorded here.
    std::optional<Uuid> uuid(const Json &object, const char *key, const std::string &where)
    {
        const auto text = string(object, key, where);
        if (!text)
            return std::nullopt;
        auto parsed = Uuid::parse(*text);
        if (!parsed)
            error = HotwordDecodeError{HotwordDecodeErrorKind::malformedUUID, where + key};
        return parsed;
    }

    const Json *array(const Json &object, const char *key, const std::string &where)
    {
        const Json *value = member(object, key, where);
        // Without a value, member has already recorded the missing key, and its null is simply
        // passed on.
        if (value && !value->is_array()) {
            error = HotwordDecodeError{HotwordDecodeErrorKind::wrongType, where + key};
            return nullptr;
        }
        return value;
    }

    // Takes the full path without a trailing dot, as no key is appended to it.
    bool isObject(const Json &value, const std::string &where)
    {
        if (value.is_object())
            return true;
        error = HotwordDecodeError{HotwordDecodeErrorKind::wrongType, where};
        return false;
    }

    // Reads id, text, pinyin and enabled in that order, which decides what is reported: an entry
    // lacking both id and text names the id. Keys it does not know are ignored.
    std::optional<HotwordEntry> entry(const Json &json, const std::string &where)
    {
        if (!isObject(json, where))
            return std::nullopt;
        const std::string prefix = where + ".";
        HotwordEntry entry;
        const auto id = uuid(json, "id", prefix);
        if (!id)
            return std::nullopt;
        const auto text = string(json, "text", prefix);
        if (!text)
            return std::nullopt;
        // The one optional member of an entry: absent and null both leave it empty, while any
        // other non-string is a fault.
        const auto pinyin = json.find("pinyin");
        if (pinyin != json.end() && !pinyin->is_null()) {
            if (!pinyin->is_string()) {
                error = HotwordDecodeError{HotwordDecodeErrorKind::wrongType, prefix + "pinyin"};
                return std::nullopt;
            }
            entry.pinyin = pinyin->get<std::string>();
        }
        const auto enabled = boolean(json, "enabled", prefix);
        if (!enabled)
            return std::nullopt;
        entry.id = *id;
        entry.text = *text;
        entry.enabled = *enabled;
        return entry;
    }

    // One faulty entry fails the whole group, so a partly read list never gets out.
    std::optional<HotwordGroup> group(const Json &json, const std::string &where)
    {
        if (!isObject(json, where))
            return std::nullopt;
        const std::string prefix = where + ".";
        HotwordGroup group;
        const auto id = uuid(json, "id", prefix);
        if (!id)
            return std::nullopt;
        const auto name = string(json, "name", prefix);
        if (!name)
            return std::nullopt;
        const Json *entries = array(json, "entries", prefix);
        if (!entries)
            return std::nullopt;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            // The path grows with the index: a missing text in the second entry of the first group
            // is reported as "groups[0].entries[1].text".
            auto one = entry((*entries)[i], prefix + "entries[" + std::to_string(i) + "]");
            if (!one)
                return std::nullopt;
            group.entries.push_back(std::move(*one));
        }
        const auto enabled = boolean(json, "enabled", prefix);
        if (!enabled)
            return std::nullopt;
        group.id = *id;
        group.name = *name;
        group.enabled = *enabled;
        return group;
    }
};

} // namespace

std::string_view describe(HotwordDecodeErrorKind kind)
{
    switch (kind) {
    case HotwordDecodeErrorKind::invalidJSON:
        return "The hotword file is not valid JSON.";
    case HotwordDecodeErrorKind::missingKey:
        return "The hotword file lacks a required key.";
    case HotwordDecodeErrorKind::wrongType:
        return "The hotword file has a value of the wrong type.";
    case HotwordDecodeErrorKind::malformedUUID:
        return "The hotword file has an identifier that is not a UUID.";
    }
    // Reached only by a value that is none of the enumerators.
    return "The hotword file is not valid JSON.";
}

// Adds the place in brackets, as in "(groups[0].id)". Invalid JSON has no place, so its sentence
// stands alone.
std::string HotwordDecodeError::message() const
{
    std::string text(describe(kind));
    if (!where.empty())
        text += " (" + where + ")";
    return text;
}

// Ends at the closing brace without a line feed. A document without groups still gets its "groups"
// key, with [] as the value.
std::string encodeHotwordDocument(const HotwordDocument &document)
{
    std::string out = "{\n";
    writeKey(out, 1, "groups");
    writeArray(out, document.groups, 1, writeGroup);
    out += "\n}";
    return out;
}

Result<HotwordDocument, HotwordDecodeError> decodeHotwordDocument(std::string_view text)
{
    // With exceptions off, a syntax error comes back as a discarded value, so that is tested
    // before anything else is read.
    const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        return fail(HotwordDecodeError{HotwordDecodeErrorKind::invalidJSON, {}});
    Decoder decoder;
    // The root has no key to name it by, hence the made-up path. Its members get an empty prefix
    // below and are reported by their bare key.
    if (!decoder.isObject(json, "(root)"))
        return fail(*decoder.error);
    const Json *groups = decoder.array(json, "groups", "");
    if (!groups)
        return fail(*decoder.error);
    HotwordDocument document;
    for (std::size_t i = 0; i < groups->size(); ++i) {
        auto group = decoder.group((*groups)[i], "groups[" + std::to_string(i) + "]");
        // A single bad group fails the document: the caller gets all of it or an error.
        if (!group)
            return fail(*decoder.error);
        document.groups.push_back(std::move(*group));
    }
    return document;
}

} // namespace quillo::domain
