#include "quillo/history/HistoryRecord.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/Utf8Validity.h"
#include "quillo/core/PipelineContextJson.h"

namespace quillo::history {
namespace {

using nlohmann::json;

// A JSON number holding a whole value that fits a signed 64-bit integer, in
// any spelling a writer may choose (5, 5.0, 5e0); fractions and larger
// values do not.
std::optional<std::int64_t> int64Member(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    const double value = it->get<double>();
    // 2^63 is exact as a double; every whole double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || std::floor(value) != value || value < -kLimit || value >= kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Seconds since 1970 as a time point; the clock's nanosecond ticks span
// about ±292 years, so values beyond that are held at its ends instead of
// overflowing.
Timestamp timestampFromSeconds(std::int64_t seconds)
{
    using Ticks = Timestamp::duration;
    constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Ticks::max()).count();
    constexpr auto kMinSeconds = std::chrono::duration_cast<std::chrono::seconds>(Ticks::min()).count();
    if (seconds >= kMaxSeconds)
        return Timestamp(std::chrono::duration_cast<Ticks>(std::chrono::seconds(kMaxSeconds)));
    if (seconds <= kMinSeconds)
        return Timestamp(std::chrono::duration_cast<Ticks>(std::chrono::seconds(kMinSeconds)));
    return Timestamp(std::chrono::duration_cast<Ticks>(std::chrono::seconds(seconds)));
}

} // namespace

std::string encodeLine(const RecentHistoryItem &item)
{
    json record = json::object();
    record["v"] = 2;
    record["t"] = item.text;
    record["ts"] = static_cast<std::int64_t>(
        std::chrono::floor<std::chrono::seconds>(item.timestamp.time_since_epoch()).count());
    record["wc"] = item.wordCount;
    if (item.pipelineContext)
        record["ctx"] = core::toJson(*item.pipelineContext);
    std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    return line;
}

std::optional<std::string> decodeLine(std::string_view bytes)
{
    if (bytes.empty() || !unicode::isValidUtf8(bytes))
        return std::nullopt;
    std::string text = unicode::trimmed(bytes);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<RecentHistoryItem> decodeItem(std::string_view lineText)
{
    // Strict parse: anything but white space after the object (two records
    // run together on one line) is an error.
    const json record = json::parse(lineText, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object())
        return std::nullopt;

    if (const auto version = record.find("v"); version != record.end() && !version->is_null()) {
        if (!int64Member(record, "v"))
            return std::nullopt;
    }
    const auto text = record.find("t");
    if (text == record.end() || !text->is_string())
        return std::nullopt;
    const auto seconds = int64Member(record, "ts");
    if (!seconds)
        return std::nullopt;
    const auto words = int64Member(record, "wc");
    if (!words)
        return std::nullopt;

    std::optional<core::TranscriptionPipelineContext> context;
    if (const auto ctx = record.find("ctx"); ctx != record.end() && !ctx->is_null()) {
        auto decoded = core::decodePipelineContext(*ctx);
        if (decoded)
            context = std::move(*decoded);
        else if (decoded.error().error == core::PipelineContextReadError::unreadable)
            return std::nullopt;
        // An unknown source drops the context alone.
    }

    RecentHistoryItem item;
    item.id = Uuid::random();
    item.text = text->get<std::string>();
    item.timestamp = timestampFromSeconds(*seconds);
    item.wordCount = *words >= 1 ? *words : RecentHistoryItem::countWords(item.text);
    item.pipelineContext = std::move(context);
    return item;
}

} // namespace quillo::history
