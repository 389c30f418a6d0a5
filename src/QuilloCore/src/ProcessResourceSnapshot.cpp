/*
 * Reads memory and page fault figures of the running process from the Linux proc files.
 * captureCurrentProcess loads the two texts and fromProcTexts does the parsing, so it can also be
 * given texts from elsewhere. A figure that cannot be found or parsed stays unset and does not
 * hinder the others.
 */
#include "quillo/core/ProcessResourceSnapshot.h"

#include <charconv>
#include <string>

#include "quillo/bridge/SecureFiles.h"

namespace quillo::core {
namespace {

// Parses the leading digits and ignores what follows, so "1234 kB" gives 1234. Text that does not
// start with a digit, or a number too large for 64 bits, gives nothing.
std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    std::uint64_t value = 0;
    const auto *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr == text.data())
        return std::nullopt;
    return value;
}

// The value of a "Key:   1234 kB" line of /proc/<pid>/status, in bytes.
std::optional<std::uint64_t> statusKilobytes(std::string_view status, std::string_view key)
{
    std::size_t pos = 0;
    while (pos < status.size()) {
        auto lineEnd = status.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            lineEnd = status.size();
        const auto line = status.substr(pos, lineEnd - pos);
        pos = lineEnd + 1;
        // The colon must follow the key directly, so a key that is only the start of a longer name
        // does not match.
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':')
            continue;
        auto rest = line.substr(key.size() + 1);
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::nullopt;
        const auto kilobytes = parseUnsigned(rest.substr(first));
        if (!kilobytes)
            return std::nullopt;
        // "VmRSS: 1234 kB" becomes 1234 * 1024 = 1263616 bytes.
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

// Field 12 of /proc/<pid>/stat (majflt). The command name (field 2) is in
// parentheses and may itself hold spaces and parentheses, so counting starts
// after the last ')'.
std::optional<std::uint64_t> majorFaults(std::string_view stat)
{
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    auto rest = stat.substr(close + 1);
    // Field 3 has index 0, so field 12 has index 9. In "42 (a) b) S 1 2 3 4 5 6 7 8 9" the count
    // starts at S and the result is 9.
    constexpr int kIndexAfterCommand = 9; // fields 3..12
    int index = 0;
    std::size_t pos = 0;
    while (true) {
        // Running out of text before the wanted field ends the loop with no value.
        const auto start = rest.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            return std::nullopt;
        auto end = rest.find(' ', start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (index == kIndexAfterCommand)
            return parseUnsigned(rest.substr(start, end - start));
        ++index;
        pos = end;
    }
}

} // namespace

ProcessResourceSnapshot ProcessResourceSnapshot::fromProcTexts(std::optional<std::string_view> status,
                                                               std::optional<std::string_view> stat)
{
    ProcessResourceSnapshot snapshot;
    if (status) {
        snapshot.residentBytes = statusKilobytes(*status, "VmRSS");
        const auto swapped = statusKilobytes(*status, "VmSwap");
        // Anonymous memory plus swap: 1000 kB and 24 kB give 1048576 bytes. Missing swap counts as
        // zero in this sum but leaves compressedBytes unset, while a missing RssAnon leaves the
        // sum unset.
        if (const auto anonymous = statusKilobytes(*status, "RssAnon"))
            snapshot.physFootprintBytes = *anonymous + swapped.value_or(0);
        snapshot.compressedBytes = swapped;
    }
    if (stat)
        snapshot.pageins = majorFaults(*stat);
    return snapshot;
}

ProcessResourceSnapshot ProcessResourceSnapshot::captureCurrentProcess()
{
    const auto status = files::readFile("/proc/self/status");
    const auto stat = files::readFile("/proc/self/stat");
    // The views point into the two local texts, which live until the call has returned.
    return fromProcTexts(status ? std::optional<std::string_view>(*status) : std::nullopt,
                         stat ? std::optional<std::string_view>(*stat) : std::nullopt);
}

} // namespace quillo::core
