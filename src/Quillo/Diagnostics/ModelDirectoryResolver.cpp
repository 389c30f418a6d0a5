/*
 * Maps a model or preset name to a folder under a models root and lists which required files that
 * folder lacks. Presets are resolved first, then the exact folder name is tried, and only then is
 * the root scanned for a name differing in case. File system errors are taken as absence and do
 * not throw.
 */
#include "Diagnostics/ModelDirectoryResolver.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/XdgPaths.h"

namespace quillo::diagnostics {

namespace {

std::string lowered(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // non-ASCII bytes have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool entryExists(const std::filesystem::path &path)
{
    // The link itself is examined, not its target, so a dangling symbolic link counts as present.
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

} // namespace

const std::vector<std::string> &ModelDirectoryResolver::requiredFiles()
{
    static const std::vector<std::string> names{"config.json", "model.safetensors", "tokenizer.json", "vocab.json",
                                                "merges.txt"};
    return names;
}

std::filesystem::path ModelDirectoryResolver::modelsRootDirectory()
{
    return paths::resolveFolders().data / "models";
}

std::string ModelDirectoryResolver::resolvePreset(const std::string &identifier)
{
    const std::string trimmed = unicode::trimmed(identifier);
    const std::string lower = lowered(trimmed);
    if (lower == "turbo")
        return "qwen3-asr-0.6b-4bit";
    if (lower == "fast")
        return "qwen3-asr-0.6b-6bit";
    if (lower == "balanced")
        return "qwen3-asr-0.6b-8bit";
    if (lower == "quality")
        return "qwen3-asr-1.7b-6bit";
    return trimmed;
}

std::filesystem::path ModelDirectoryResolver::modelDirectory(const std::string &modelId,
                                                             const std::filesystem::path &root)
{
    std::string name = unicode::trimmed(resolvePreset(modelId));
    const auto begin = name.find_first_not_of('/');
    // Outer slashes go and inner ones stay: "/org/name/" becomes "org/name". A leading slash would
    // make the path absolute, and root / name would then discard root.
    name = begin == std::string::npos ? std::string() : name.substr(begin, name.find_last_not_of('/') - begin + 1);

    const std::filesystem::path candidate = root / name;
    if (entryExists(candidate))
        return candidate;
    std::error_code error;
    std::filesystem::directory_iterator listing(root, error);
    if (error)
        return candidate;
    const std::string wanted = lowered(name);
    for (const auto &entry : listing) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.starts_with("."))
            continue;
        // Directory order is unspecified, so if several names differ only in case, whichever is
        // listed first is taken.
        if (lowered(entryName) == wanted)
            return entry.path();
    }
    return candidate;
}

std::vector<std::string> ModelDirectoryResolver::missingModelFiles(const std::filesystem::path &folder)
{
    std::vector<std::string> missing;
    for (const auto &name : requiredFiles())
        if (!entryExists(folder / name))
            missing.push_back(name);
    return missing;
}

} // namespace quillo::diagnostics
