#include "quillo/bridge/InstalledMemory.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillo::machine {

namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::optional<std::string> firstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<std::uint64_t> parseNumber(std::string_view text, int base)
{
    text = trimmed(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool isBlockFolderName(std::string_view name)
{
    constexpr std::string_view prefix = "memory";
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> onlineBlockBytes(const fs::path &folder)
{
    const auto sizeText = firstLine(folder / "block_size_bytes");
    const auto blockSize = sizeText ? parseNumber(*sizeText, 16) : std::nullopt;
    if (!blockSize || *blockSize == 0)
        return std::nullopt;
    std::uint64_t online = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        if (!isBlockFolderName(it->path().filename().string()))
            continue;
        const auto state = firstLine(it->path() / "online");
        if (state && trimmed(*state) == "1")
            ++online;
    }
    if (error || online == 0)
        return std::nullopt;
    return online * *blockSize;
}

std::optional<std::uint64_t> memTotalBytes(const fs::path &meminfo)
{
    constexpr std::string_view key = "MemTotal:";
    std::ifstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view rest(line);
        if (!rest.starts_with(key))
            continue;
        rest = trimmed(rest.substr(key.size()));
        if (rest.ends_with("kB"))
            rest = rest.substr(0, rest.size() - 2);
        const auto kibibytes = parseNumber(rest, 10);
        if (!kibibytes)
            return std::nullopt;
        return *kibibytes * 1024;
    }
    return std::nullopt;
}

} // namespace

std::uint64_t installedMemoryBytes(const MemorySources &sources)
{
    if (const auto blocks = onlineBlockBytes(sources.memoryBlocks))
        return *blocks;
    return memTotalBytes(sources.meminfo).value_or(0);
}

} // namespace quillo::machine
