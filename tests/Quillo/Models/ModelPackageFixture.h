#pragma once
// Small .tar.gz model packages written with libarchive for the installer tests.
#include <filesystem>
#include <string>
#include <vector>

#include "quillo/testing/TarGzWriter.h"

namespace quillo::testing {

inline const std::vector<std::string> &packageFileNames()
{
    static const std::vector<std::string> names{"config.json", "model.safetensors", "tokenizer.json", "vocab.json",
                                                "merges.txt"};
    return names;
}

// The five package files under `prefix` ("" for the archive's top level, else ending in "/").
inline std::vector<TarEntry> packageEntries(const std::string &prefix, const std::string &marker = "new")
{
    std::vector<TarEntry> entries;
    if (!prefix.empty())
        entries.push_back(TarEntry::folder(prefix));
    for (const auto &name : packageFileNames())
        entries.push_back(TarEntry::file(prefix + name, marker + ":" + name));
    return entries;
}

} // namespace quillo::testing
