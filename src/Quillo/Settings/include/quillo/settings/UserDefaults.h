#pragma once
// The per-user preferences store behind the settings and provider stores: typed
// values under string keys, either in memory only or persisted as one JSON file
// (mode 0600, written atomically). Readers convert the way the stores expect: a
// missing key is told apart from a stored one, data is never a string, and a
// stored text reads as a Boolean by its first letter or digit ("NO" is false).
// File-backed writes are coalesced: a burst of assignments marks the store
// dirty and one save follows a short quiet period; flush() saves at once and
// the destructor saves whatever is pending. Main thread only.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/SecureFiles.h"

namespace quillo::settings {

// Raw bytes, kept apart from text.
struct DefaultsData {
    std::string bytes;
    friend bool operator==(const DefaultsData &, const DefaultsData &) = default;
};

// A stored value: text, data, Boolean, 64-bit integer, floating-point number,
// or any other JSON value found in the file (kept and written back unchanged).
using DefaultsValue = std::variant<std::string, DefaultsData, bool, std::int64_t, double, nlohmann::json>;

class UserDefaults {
public:
    // Called after every write or removal, also one that changes nothing;
    // `value` is null for a removal.
    using WriteObserver = std::function<void(std::string_view key, const DefaultsValue *value)>;

    static constexpr std::chrono::milliseconds kDefaultSaveDelay{500};

    // A store that lives in memory only.
    static std::unique_ptr<UserDefaults> inMemory();
    // A store over the JSON file at `path`, read now. A missing file is an empty
    // store. A file that cannot be read as a JSON object is moved aside to
    // "<name>.unreadable" (so the next save cannot destroy it) and the store
    // starts empty; loadProblem() then says what happened. Saves run on
    // `clock`'s event loop `saveDelay` after the first unsaved change.
    static std::unique_ptr<UserDefaults> openFile(std::filesystem::path path, async::Clock &clock,
                                                  async::Duration saveDelay = kDefaultSaveDelay);
    // The application's file: "settings.json" in the data folder.
    static std::filesystem::path standardFilePath();

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;
    ~UserDefaults();

    // Readers. A missing key gives nothing, 0 or false.
    bool contains(std::string_view key) const;
    const DefaultsValue *object(std::string_view key) const;
    // Text as stored; numbers and Booleans as their decimal text; else nothing.
    std::optional<std::string> string(std::string_view key) const;
    // Data only.
    std::optional<std::string> data(std::string_view key) const;
    // Integers; numbers truncated; true as 1; text by its leading decimal
    // integer (0 when there is none).
    std::int64_t integer(std::string_view key) const;
    // As integer(), with a fractional part.
    double doubleValue(std::string_view key) const;
    float floatValue(std::string_view key) const { return static_cast<float>(doubleValue(key)); }
    // Booleans; numbers other than 0; text whose first character after white
    // space, a sign and leading zeros is Y, y, T, t or a digit 1 to 9.
    bool boolean(std::string_view key) const;
    bool isBoolean(std::string_view key) const;
    std::vector<std::string> keys() const;

    // Writers.
    void setString(std::string_view key, std::string value);
    void setData(std::string_view key, std::string bytes);
    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    void setFloat(std::string_view key, float value);
    void setDouble(std::string_view key, double value);
    void setObject(std::string_view key, DefaultsValue value);
    void remove(std::string_view key);

    void setWriteObserver(WriteObserver observer) { m_observer = std::move(observer); }

    // Saves pending changes now (no-op in memory or when nothing is pending).
    // On failure the changes stay pending and the next save tries again.
    Result<void, files::FileError> flush();
    bool hasUnsavedChanges() const { return m_dirty; }
    const std::optional<std::string> &loadProblem() const { return m_loadProblem; }
    const std::optional<std::filesystem::path> &path() const { return m_path; }

    // The file form: one JSON object; data as {"data": "<base64>"}.
    static std::string encodeFile(const std::map<std::string, DefaultsValue, std::less<>> &values);
    static std::optional<std::map<std::string, DefaultsValue, std::less<>>> decodeFile(std::string_view text);

private:
    UserDefaults() = default;
    void store(std::string_view key, DefaultsValue value);
    void markDirty();

    std::map<std::string, DefaultsValue, std::less<>> m_values;
    WriteObserver m_observer;
    std::optional<std::filesystem::path> m_path;
    async::Clock *m_clock = nullptr;
    async::Duration m_saveDelay{};
    async::TimerId m_saveTimer = async::kNoTimer;
    bool m_dirty = false;
    std::optional<std::string> m_loadProblem;
};

} // namespace quillo::settings
