/*
 * Gathers the settings of error reporting from environment variables and from a flat key-value map
 * read out of a JSON file. resolveReportingOptions asks a helper for one setting at a time; the
 * helpers try the environment, then the map, then a default, and without a DSN there are no
 * options at all. What lets a source win differs: a text must be non-empty, an environment flag
 * need only be present, and a number must parse, or the search goes on. An unreadable file gives
 * an empty map, which leaves the environment to decide alone.
 */
#include "quillo/reporting/ReportingOptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::reporting {
namespace {

// Holds references only, so both sources must outlive it; resolveReportingOptions keeps it on its
// own stack for one pass.
struct Sources {
    const paths::EnvLookup &env;
    const ApplicationInfo &info;
};

// The whole text, trimmed of white space and line breaks, as a finite
// floating-point number.
std::optional<double> parseFinite(std::string_view untrimmed)
{
    const std::string kept = unicode::trimmed(untrimmed);
    std::string_view text = kept;
    if (text.empty())
        return std::nullopt;
    // from_chars takes a leading minus but refuses a plus, so one plus is dropped first: "+0.5"
    // reads as 0.5, while a lone "+" leaves nothing to parse and fails.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checking the end pointer refuses trailing text such as "0.5x", and isfinite refuses "inf"
    // and "nan", which from_chars itself accepts.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Anything but "1", "true" or "yes" counts as off, the empty text included. The text is not
// trimmed here, unlike in parseFinite.
bool flagText(const std::string &text)
{
    if (text == "1")
        return true;
    const std::string lower = ascii::lowered(text);
    return lower == "true" || lower == "yes";
}

// An empty value counts as missing, so the search moves on to the next name and then to the map,
// where a number or boolean under the key is passed over too.
std::optional<std::string> firstText(const Sources &s, std::initializer_list<const char *> envNames,
                                     const char *infoName)
{
    for (const auto *name : envNames) {
        if (auto value = s.env(name); value && !value->empty())
            return value;
    }
    if (const auto found = s.info.find(infoName); found != s.info.end()) {
        if (const auto *text = std::get_if<std::string>(&found->second); text && !text->empty())
            return *text;
    }
    return std::nullopt;
}

// The first source where the key is present decides.
bool flag(const Sources &s, const char *envName, const char *infoName, bool fallback)
{
    // Presence is enough here: a variable set to the empty text switches the flag off even when
    // the map says true.
    if (auto value = s.env(envName))
        return flagText(*value);
    const auto found = s.info.find(infoName);
    if (found == s.info.end())
        return fallback;
    if (const auto *boolean = std::get_if<bool>(&found->second))
        return *boolean;
    if (const auto *text = std::get_if<std::string>(&found->second))
        return flagText(*text);
    // Reached when the key exists but holds a number or no usable value.
    return fallback;
}

double clampRate(double value)
{
    if (value <= 0)
        return 0;
    return std::min(value, 1.0);
}

// Text that does not parse passes the decision to the next source, but a number out of range does
// not: "5" under the first name is clamped to 1 and ends the search.
double sampleRate(const Sources &s)
{
    for (const auto *name : {"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "SENTRY_TRACES_SAMPLE_RATE"}) {
        if (auto value = s.env(name)) {
            if (auto number = parseFinite(*value))
                return clampRate(*number);
        }
    }
    if (const auto found = s.info.find("SENTRY_TRACES_SAMPLE_RATE"); found != s.info.end()) {
        if (const auto *number = std::get_if<double>(&found->second); number && std::isfinite(*number))
            return clampRate(*number);
        if (const auto *text = std::get_if<std::string>(&found->second)) {
            if (auto number = parseFinite(*text))
                return clampRate(*number);
        }
    }
    return 0;
}

// The result is in seconds. All environment names come before the map, and milliseconds before
// seconds, so SENTRY_APP_HANG_TIMEOUT_MS wins over QUILLO_SENTRY_APP_HANG_TIMEOUT_SECONDS when
// both hold usable values.
double appHangTimeout(const Sources &s)
{
    static constexpr double kMinimumSeconds = 0.1;
    struct Name {
        const char *name;
        bool milliseconds;
    };
    const auto accept = [](double value, bool milliseconds) -> std::optional<double> {
        if (!std::isfinite(value) || value <= 0)
            return std::nullopt;
        // Small positive values are raised to the minimum: 50 ms becomes 0.05 and then 0.1, while
        // 2500 ms gives 2.5. Zero and negative values were refused above, so they fall through to
        // the next name instead.
        return std::max(milliseconds ? value / 1000.0 : value, kMinimumSeconds);
    };
    for (const Name name : {Name{"QUILLO_SENTRY_APP_HANG_TIMEOUT_MS", true}, Name{"SENTRY_APP_HANG_TIMEOUT_MS", true},
                            Name{"QUILLO_SENTRY_APP_HANG_TIMEOUT_SECONDS", false},
                            Name{"SENTRY_APP_HANG_TIMEOUT_SECONDS", false}}) {
        if (auto value = s.env(name.name)) {
            if (auto number = parseFinite(*value)) {
                if (auto seconds = accept(*number, name.milliseconds))
                    return *seconds;
            }
        }
    }
    for (const Name name : {Name{"SENTRY_APP_HANG_TIMEOUT_MS", true}, Name{"SENTRY_APP_HANG_TIMEOUT_SECONDS", false}}) {
        const auto found = s.info.find(name.name);
        if (found == s.info.end())
            continue;
        std::optional<double> number;
        if (const auto *value = std::get_if<double>(&found->second))
            number = *value;
        else if (const auto *text = std::get_if<std::string>(&found->second))
            number = parseFinite(*text);
        if (number) {
            if (auto seconds = accept(*number, name.milliseconds))
                return *seconds;
        }
    }
    return 3;
}

} // namespace

std::optional<ReportingOptions> resolveReportingOptions(const paths::EnvLookup &env, const ApplicationInfo &info)
{
    const Sources s{env, info};
    // Looked up first because nothing else matters without it. The plain SENTRY_DSN name is read
    // from the map only, not from the environment.
    auto dsn = firstText(s, {"QUILLO_SENTRY_DSN"}, "SENTRY_DSN");
    if (!dsn)
        return std::nullopt;
    ReportingOptions options;
    options.dsn = *dsn;
    options.debug = flag(s, "QUILLO_SENTRY_DEBUG", "SENTRY_DEBUG", false);
    options.release = firstText(s, {"QUILLO_SENTRY_RELEASE", "SENTRY_RELEASE"}, "SENTRY_RELEASE");
    options.environment = firstText(s, {"QUILLO_SENTRY_ENVIRONMENT", "SENTRY_ENVIRONMENT"}, "SENTRY_ENVIRONMENT");
    options.sendDefaultPii = flag(s, "QUILLO_SENTRY_SEND_DEFAULT_PII", "SENTRY_SEND_DEFAULT_PII", false);
    options.tracesSampleRate = sampleRate(s);
    // Two environment names here: the first one present decides.
    if (env("QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING"))
        options.enableAppHangTracking = flag(s, "QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "SENTRY_ENABLE_APP_HANG_TRACKING", true);
    else
        options.enableAppHangTracking = flag(s, "SENTRY_ENABLE_APP_HANG_TRACKING", "SENTRY_ENABLE_APP_HANG_TRACKING", true);
    options.appHangTimeoutSeconds = appHangTimeout(s);
    return options;
}

ApplicationInfo loadApplicationInfo(const std::filesystem::path &file)
{
    ApplicationInfo info;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return info;
    // With exceptions off, malformed JSON yields a discarded value, which is not an object, so the
    // one check below covers both bad syntax and a wrong top-level type.
    const auto document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return info;
    // Integers are stored as double too, so readers need to test for one number type only. Arrays,
    // objects and null keep their key but hold no value, which the lookups treat as unusable.
    for (const auto &[key, value] : document.items()) {
        if (value.is_boolean())
            info[key] = value.get<bool>();
        else if (value.is_number())
            info[key] = value.get<double>();
        else if (value.is_string())
            info[key] = value.get<std::string>();
        else
            info[key] = std::monostate{};
    }
    return info;
}

std::filesystem::path defaultApplicationInfoPath()
{
    std::error_code error;
    // The error-code overload keeps a failed lookup from throwing. For a program at
    // /opt/quillo/bin/app the result is /opt/quillo/share/quillo/info.json.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path().parent_path() / "share" / "quillo" / "info.json";
}

} // namespace quillo::reporting
