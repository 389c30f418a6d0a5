/*
 * Keeps typed settings in a sorted map and, when opened on a file, saves them as one JSON object.
 * Setters go through store, which updates the map, marks it dirty on a real change and tells the
 * observer. The first change starts a timer, and when it fires flush encodes the whole map and
 * replaces the file; the destructor flushes what is left. Getters convert between the stored types
 * instead of failing, so a caller that must tell a missing entry from a zero has to ask contains
 * or isBoolean.
 */
#include "quillo/settings/UserDefaults.h"

#include <QByteArray>

#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/XdgPaths.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quillo::settings {
namespace {

// The cast matters: std::isspace is undefined for negative values, which a plain char holds for
// non-ASCII bytes on many platforms.
std::string_view skipLeadingSpace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return text.substr(i);
}

// The leading decimal number of a text ("  -12.5abc" gives -12.5), else 0.
double leadingNumber(std::string_view text)
{
    text = skipLeadingSpace(text);
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    // Fixed notation stops at an exponent, so "1e5" gives 1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (error != std::errc() || end == text.data())
        return 0;
    return negative ? -value : value;
}

// Converts without undefined behaviour, since casting a double outside the target range has no
// defined result. The fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t clampToInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // The limit is 2^63, one more than the largest 64-bit integer, which a double cannot represent
    // exactly. Hence the test includes equality.
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Reads the whole number at the start of a text, so " 12.9" gives 12 and "abc" gives 0. Values too
// large for 64 bits stop at the nearest limit.
std::int64_t leadingInteger(std::string_view text)
{
    text = skipLeadingSpace(text);
    // Only the plus is removed: std::from_chars reads a minus itself, and the overflow case below
    // still needs to see it to choose the limit.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return text.starts_with('-') ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    if (error != std::errc() || end == text.data())
        return 0;
    return value;
}

// Decides by the first character after spaces, one sign and leading zeros. "yes", "True" and "007"
// are true; "no", "0" and "0.5" are false, the last because a point follows the zero.
bool textAsBoolean(std::string_view text)
{
    text = skipLeadingSpace(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string numberText(double value)
{
    // Shortest text that reads back as the same number.
    char buffer[64];
    // The buffer is larger than the shortest form of a double can need. std::to_chars adds no
    // terminator, so the text is cut at the returned end.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return {};
    return std::string(buffer, end);
}

// JSON has no type for raw bytes, so they are wrapped in an object with the single member "data"
// holding Base64: the bytes "abc" become {"data": "YWJj"}. fromFileJson recognises exactly this
// shape, so the two functions must change together.
nlohmann::json toFileJson(const DefaultsValue &value)
{
    return std::visit(Overloaded{[](const std::string &text) { return nlohmann::json(text); },
                                 [](const DefaultsData &data) {
                                     const QByteArray bytes(data.bytes.data(), static_cast<qsizetype>(data.bytes.size()));
                                     return nlohmann::json{{"data", bytes.toBase64().toStdString()}};
                                 },
                                 [](bool flag) { return nlohmann::json(flag); },
                                 [](std::int64_t number) { return nlohmann::json(number); },
                                 [](double number) {
                                     // JSON has no NaN or infinity; such a value is not kept.
                                     return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(nullptr);
                                 },
                                 [](const nlohmann::json &other) { return other; }},
                      value);
}

// Picks the narrowest stored type that fits. Whatever has no type of its own, such as an array or
// a null, stays JSON and is written back as it was found.
DefaultsValue fromFileJson(const nlohmann::json &json)
{
    if (json.is_string())
        return json.get<std::string>();
    if (json.is_boolean())
        return json.get<bool>();
    // Has to precede the float test's branch in meaning as well as order: 3 becomes an integer
    // while 3.0 stays a double, so the type survives a save and a load.
    if (json.is_number_integer()) {
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return json; // beyond the integer range: kept as found
        return json.get<std::int64_t>();
    }
    if (json.is_number_float())
        return json.get<double>();
    // The size test keeps objects with further members as JSON. An object of just this shape is
    // taken for bytes, even if it was stored as JSON before the save.
    if (json.is_object() && json.size() == 1 && json.contains("data") && json["data"].is_string()) {
        const auto text = json["data"].get<std::string>();
        // Decoding is strict, so a text that is not valid Base64 fails as a whole and the object
        // is kept unchanged instead of yielding damaged bytes.
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return DefaultsData{decoded.decoded.toStdString()};
    }
    return json;
}

} // namespace

// Without a path, markDirty and flush return at once, so nothing is written and no clock is
// needed.
std::unique_ptr<UserDefaults> UserDefaults::inMemory()
{
    return std::unique_ptr<UserDefaults>(new UserDefaults());
}

// Returns a usable store in each case: a missing file gives an empty one, and a file that cannot
// be read or decoded gives an empty one with m_loadProblem set. Loaded values go straight into the
// map, so opening does not schedule a save. Only a pointer to the clock is kept; it has to outlive
// the store, whose destructor may still cancel a timer on it.
std::unique_ptr<UserDefaults> UserDefaults::openFile(std::filesystem::path path, async::Clock &clock,
                                                     async::Duration saveDelay)
{
    std::unique_ptr<UserDefaults> defaults(new UserDefaults());
    defaults->m_clock = &clock;
    defaults->m_saveDelay = saveDelay;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        auto contents = files::readFile(path);
        std::optional<std::map<std::string, DefaultsValue, std::less<>>> values;
        if (contents)
            values = decodeFile(*contents);
        if (values) {
            defaults->m_values = std::move(*values);
        } else {
            // The file is moved away because the next save would otherwise overwrite contents that
            // someone may still want to recover. The suffix is appended to the full name, so
            // settings.json becomes settings.json.unreadable.
            auto aside = path;
            aside += ".unreadable";
            std::filesystem::rename(path, aside, error);
            defaults->m_loadProblem = contents ? "The settings file is not a JSON object; it was moved to " + aside.string()
                                               : contents.error().describe();
            if (error)
                *defaults->m_loadProblem += " (moving it aside failed: " + error.message() + ")";
        }
    }
    defaults->m_path = std::move(path);
    return defaults;
}

std::filesystem::path UserDefaults::standardFilePath()
{
    return paths::resolveFolders().data / "settings.json";
}

UserDefaults::~UserDefaults()
{
    // The timer's callback captures this object, so it must not fire after destruction.
    if (m_clock && m_saveTimer != async::kNoTimer)
        m_clock->cancel(m_saveTimer);
    m_saveTimer = async::kNoTimer;
    // Whatever is still pending is saved now; a failure here has nowhere to go.
    (void)flush();
}

bool UserDefaults::contains(std::string_view key) const
{
    return m_values.find(key) != m_values.end();
}

// Points into the map: the pointer stays valid while other keys change, sees later writes to its
// own key, and dangles once that key is removed.
const DefaultsValue *UserDefaults::object(std::string_view key) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

// Numbers and booleans are turned into text, true as "1" and false as "0". Bytes and other JSON
// have no text form and read like a missing entry.
std::optional<std::string> UserDefaults::string(std::string_view key) const
{
    const auto *value = object(key);
    if (!value)
        return std::nullopt;
    return std::visit(Overloaded{[](const std::string &text) -> std::optional<std::string> { return text; },
                                 [](const DefaultsData &) -> std::optional<std::string> { return std::nullopt; },
                                 [](bool flag) -> std::optional<std::string> { return flag ? "1" : "0"; },
                                 [](std::int64_t number) -> std::optional<std::string> { return std::to_string(number); },
                                 [](double number) -> std::optional<std::string> { return numberText(number); },
                                 [](const nlohmann::json &) -> std::optional<std::string> { return std::nullopt; }},
                      *value);
}

// No conversion here: only an entry stored as bytes is returned, and a text under the same key
// gives nothing.
std::optional<std::string> UserDefaults::data(std::string_view key) const
{
    const auto *value = object(key);
    if (const auto *data = value ? std::get_if<DefaultsData>(value) : nullptr)
        return data->bytes;
    return std::nullopt;
}

// Zero stands for a missing entry, for text without a leading number, and for bytes or other JSON.
// A double is cut to a whole number and limited to the 64-bit range.
std::int64_t UserDefaults::integer(std::string_view key) const
{
    const auto *value = object(key);
    if (!value)
        return 0;
    return std::visit(Overloaded{[](const std::string &text) { return leadingInteger(text); },
                                 [](const DefaultsData &) { return std::int64_t{0}; },
                                 [](bool flag) { return std::int64_t{flag ? 1 : 0}; },
                                 [](std::int64_t number) { return number; },
                                 [](double number) { return clampToInteger(number); },
                                 [](const nlohmann::json &) { return std::int64_t{0}; }},
                      *value);
}

double UserDefaults::doubleValue(std::string_view key) const
{
    const auto *value = object(key);
    if (!value)
        return 0;
    return std::visit(Overloaded{[](const std::string &text) { return leadingNumber(text); },
                                 [](const DefaultsData &) { return 0.0; },
                                 [](bool flag) { return flag ? 1.0 : 0.0; },
                                 [](std::int64_t number) { return static_cast<double>(number); },
                                 [](double number) { return number; },
                                 [](const nlohmann::json &) { return 0.0; }},
                      *value);
}

// A missing entry is false, numbers are true unless zero, and text follows textAsBoolean.
bool UserDefaults::boolean(std::string_view key) const
{
    const auto *value = object(key);
    if (!value)
        return false;
    return std::visit(Overloaded{[](const std::string &text) { return textAsBoolean(text); },
                                 [](const DefaultsData &) { return false; },
                                 [](bool flag) { return flag; },
                                 [](std::int64_t number) { return number != 0; },
                                 [](double number) { return number != 0; },
                                 [](const nlohmann::json &) { return false; }},
                      *value);
}

// Tests the stored type, not whether a conversion would work: a number 1 or a text "true" is not a
// boolean here, although boolean returns true for both.
bool UserDefaults::isBoolean(std::string_view key) const
{
    const auto *value = object(key);
    return value && std::holds_alternative<bool>(*value);
}

// Returns copies in sorted order, so the caller may change the store while going through them.
std::vector<std::string> UserDefaults::keys() const
{
    std::vector<std::string> result;
    result.reserve(m_values.size());
    for (const auto &[key, value] : m_values)
        result.push_back(key);
    return result;
}

void UserDefaults::setString(std::string_view key, std::string value) { store(key, std::move(value)); }
void UserDefaults::setData(std::string_view key, std::string bytes) { store(key, DefaultsData{std::move(bytes)}); }
void UserDefaults::setBool(std::string_view key, bool value) { store(key, value); }
void UserDefaults::setInteger(std::string_view key, std::int64_t value) { store(key, value); }
// Widening a float to a double is exact, so narrowing it again returns the same float, though the
// file may show more digits: 0.1f is stored as 0.10000000149011612.
void UserDefaults::setFloat(std::string_view key, float value) { store(key, static_cast<double>(value)); }
void UserDefaults::setDouble(std::string_view key, double value) { store(key, value); }
void UserDefaults::setObject(std::string_view key, DefaultsValue value) { store(key, std::move(value)); }

// The observer is called with a null value even when the key was absent, but only a real removal
// leads to a save.
void UserDefaults::remove(std::string_view key)
{
    const auto it = m_values.find(key);
    if (it != m_values.end()) {
        m_values.erase(it);
        markDirty();
    }
    if (m_observer)
        m_observer(key, nullptr);
}

void UserDefaults::store(std::string_view key, DefaultsValue value)
{
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        it = m_values.emplace(std::string(key), std::move(value)).first;
        // Marked only when something changed, so rewriting the same settings at start-up does not
        // touch the file. The comparison includes the type: replacing the number 1 by true counts
        // as a change.
        markDirty();
    } else if (!(it->second == value)) {
        it->second = std::move(value);
        markDirty();
    }
    // Runs for unchanged values too, so an observer sees each write and not only each change.
    if (m_observer)
        m_observer(key, &it->second);
}

// Later changes do not push back a timer that is already running. A steady stream of changes is
// therefore still saved one delay after the first of them, in a single write.
void UserDefaults::markDirty()
{
    if (!m_path)
        return;
    m_dirty = true;
    if (m_saveTimer != async::kNoTimer)
        return;
    m_saveTimer = m_clock->schedule(m_saveDelay, [this] {
        // Cleared before flush, which would otherwise try to cancel the timer that has just fired,
        // and so that a change after a failed save can start a new one.
        m_saveTimer = async::kNoTimer;
        // A failed save stays pending; the next change or the final flush retries.
        (void)flush();
    });
}

// Saves at once if anything is pending and succeeds without writing otherwise. The waiting timer
// is cancelled first because this write covers its changes.
Result<void, files::FileError> UserDefaults::flush()
{
    if (!m_path || !m_dirty)
        return {};
    if (m_saveTimer != async::kNoTimer) {
        m_clock->cancel(m_saveTimer);
        m_saveTimer = async::kNoTimer;
    }
    auto written = files::writeFileAtomically(*m_path, encodeFile(m_values));
    if (!written)
        return written;
    // Reached only after a successful write; on an error the flag stays set, so the data still
    // counts as unsaved.
    m_dirty = false;
    return {};
}

std::string UserDefaults::encodeFile(const std::map<std::string, DefaultsValue, std::less<>> &values)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[key, value] : values) {
        auto json = toFileJson(value);
        // A null here has two sources. One made from NaN or infinity is left out, so the key is
        // missing after the next load, while a null that was stored as JSON is written back.
        if (!json.is_null() || std::holds_alternative<nlohmann::json>(value))
            object[key] = std::move(json);
    }
    // Invalid UTF-8 in a text is replaced rather than failing the whole save.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::map<std::string, DefaultsValue, std::less<>>> UserDefaults::decodeFile(std::string_view text)
{
    // With exceptions switched off, a syntax error gives a discarded value. An empty file ends up
    // here as well, and valid JSON that is not an object, such as [], is refused by the same test.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    std::map<std::string, DefaultsValue, std::less<>> values;
    for (auto it = json.begin(); it != json.end(); ++it)
        values.emplace(it.key(), fromFileJson(it.value()));
    return values;
}

} // namespace quillo::settings
