/*
 * Merges a fixed set of model ids with the folder names found under a root directory, all in one
 * normalised spelling, and reports which files each model lacks. The merge goes through an ordered
 * set, so an id that is both fixed and on disk appears once and the result is sorted by id. Each
 * id is then resolved back to a folder, so the fixed models stay in the list even when nothing is
 * installed.
 */
#include "quillo/control/BuiltinModelListing.h"

#include <QString>

#include <algorithm>
#include <set>
#include <system_error>

#include "quillo/bridge/Unicode.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace quillo::control {
namespace {

namespace fs = std::filesystem;
using models::MLXModelDirectoryResolver;

std::string lowercased(std::string_view text)
{
    // Unicode lower-casing without the process locale.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Empty pieces are dropped: "a--b-" gives "a" and "b".
std::vector<std::string> dashSeparatedParts(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('-', start), text.size());
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        // When no dash is left, end equals the text size, so start moves one past it and the loop
        // ends.
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> discoveredModelIds(const fs::path &root)
{
    std::vector<std::string> ids;
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error)
        return ids;
    // A failed increment turns the iterator into the end iterator, so the walk stops and the ids
    // gathered so far are kept.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (name.starts_with("."))
            continue;
        // A separate error code lets an entry whose type cannot be read be skipped without ending
        // the walk.
        std::error_code attributeError;
        if (it->is_directory(attributeError) && !attributeError)
            ids.push_back(normalizeBuiltinModelId(name));
    }
    return ids;
}

} // namespace

const std::vector<std::string> &alwaysListedBuiltinModelIds()
{
    static const std::vector<std::string> ids{"qwen3-asr-0.6b-6bit", "qwen3-asr-0.6b-8bit", "qwen3-asr-1.7b-6bit",
                                              "qwen3-asr-1.7b-8bit"};
    return ids;
}

std::string normalizeBuiltinModelId(std::string_view name)
{
    const std::string trimmed = unicode::trimmed(name);
    if (trimmed.empty())
        return std::string(name);
    const std::string lowered = lowercased(trimmed);
    if (lowered.starts_with("qwen3-asr-"))
        return lowered;
    // Handles spellings with repeated dashes: "Qwen3--ASR-0.6B-8bit" splits into four pieces and
    // becomes "qwen3-asr-0.6b-8bit". Pieces after the fourth are dropped.
    const auto parts = dashSeparatedParts(trimmed);
    if (parts.size() < 4 || lowercased(parts[0]) != "qwen3" || lowercased(parts[1]) != "asr")
        return lowered;
    return "qwen3-asr-" + lowercased(parts[2]) + "-" + lowercased(parts[3]);
}

std::vector<BuiltinModelEntry> listBuiltinModels(const fs::path &root)
{
    std::set<std::string> ids(alwaysListedBuiltinModelIds().begin(), alwaysListedBuiltinModelIds().end());
    for (auto &id : discoveredModelIds(root))
        ids.insert(std::move(id));

    std::vector<BuiltinModelEntry> entries;
    for (const auto &id : ids) {
        if (const auto folder = MLXModelDirectoryResolver::modelDirectory(id, root)) {
            entries.push_back({id, MLXModelDirectoryResolver::missingModelFiles(*folder), *folder});
        } else {
            // A name the resolver refuses as a folder (a blank or "..", say)
            // has no model there; the path is only reported, never opened.
            entries.push_back({id, MLXModelDirectoryResolver::requiredFiles(), root / id});
        }
    }
    return entries;
}

} // namespace quillo::control
