/*
 * Maps a model id to its folder under a models root, lists which required files that folder lacks,
 * and fills in a missing tokenizer from a related model. An id is resolved and cleaned, checked as
 * a single folder name, and then matched against the disk, exactly first and without regard to
 * case second. Tokenizer linking builds on that lookup: it tries sibling folders that differ in
 * bit width, then folders whose name contains the model's base name. File system errors are not
 * thrown from these checks but count as absent entries.
 */
#include "quillo/models/MLXModelDirectoryResolver.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/models/BuiltinModelCatalog.h"

namespace quillo::models {

namespace fs = std::filesystem;

namespace {

using ascii::lowered;

// Anything at the path, a dangling symbolic link included.
bool entryExists(const fs::path &path)
{
    std::error_code error;
    // A failed lookup, such as one denied by permissions, can yield a type other than not_found,
    // so the error is tested too and counts as absent.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Unlike entryExists(), a dangling link counts as absent here, which matters when choosing a
// tokenizer to link to.
bool existsFollowingLinks(const fs::path &path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Non-hidden entries of a folder in listing order; empty when it cannot be listed.
std::vector<fs::directory_entry> visibleEntries(const fs::path &folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return entries;
    // The listing order is unspecified, so callers that take the first match get no fixed choice
    // among several. An error midway keeps the entries gathered so far.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        if (!it->path().filename().string().starts_with("."))
            entries.push_back(*it);
    }
    return entries;
}

std::string folderName(std::string_view modelId)
{
    std::string name = unicode::trimmed(BuiltinModelCatalog::resolvePresetOrModelId(modelId));
    // Strips slashes at both ends but not inside: /abc/ has its first other character at 1 and its
    // last at 3, giving abc. A name such as a/b keeps its slash and is turned down by
    // isValidModelFolderName().
    const auto begin = name.find_first_not_of('/');
    if (begin == std::string::npos)
        return {};
    return name.substr(begin, name.find_last_not_of('/') - begin + 1);
}

// Both folders must share the same parent, since the link text is of the form
// ../foo-8bit/tokenizer.json and is resolved from the folder holding target.
void linkTokenizer(const fs::path &target, const fs::path &siblingFolder)
{
    // Relative, so the link survives the data folder moving.
    std::error_code ignored; // a lost race or a read-only folder leaves the file missing, which is reported
    fs::create_symlink(fs::path("..") / siblingFolder.filename() / "tokenizer.json", target, ignored);
}

} // namespace

const std::vector<std::string> &MLXModelDirectoryResolver::requiredFiles()
{
    static const std::vector<std::string> names{"config.json", "model.safetensors", "tokenizer.json", "vocab.json",
                                                "merges.txt"};
    return names;
}

fs::path MLXModelDirectoryResolver::modelsRootDirectory()
{
    return paths::resolveFolders().data / "models";
}

// Keeps a name to one path component, so joining it to a root cannot climb out of the root or
// replace it with an absolute path. The unsigned char parameter matters because std::isalnum is
// undefined for negative values.
bool MLXModelDirectoryResolver::isValidModelFolderName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// No value means the name was unusable. A returned path need not exist: when neither lookup finds
// an entry, the place where the folder would be is returned.
std::optional<fs::path> MLXModelDirectoryResolver::modelDirectory(std::string_view modelId, const fs::path &root)
{
    const std::string name = folderName(modelId);
    if (!isValidModelFolderName(name))
        return std::nullopt;
    const fs::path candidate = root / name;
    if (entryExists(candidate))
        return candidate;
    // On a case-sensitive file system an id of Foo-4bit still finds a folder called foo-4bit.
    const std::string wanted = lowered(name);
    for (const auto &entry : visibleEntries(root))
        if (lowered(entry.path().filename().string()) == wanted)
            return entry.path();
    return candidate;
}

std::vector<std::string> MLXModelDirectoryResolver::missingModelFiles(const fs::path &folder)
{
    std::vector<std::string> missing;
    for (const auto &name : requiredFiles())
        if (!entryExists(folder / name))
            missing.push_back(name);
    return missing;
}

std::vector<std::string> MLXModelDirectoryResolver::missingModelFiles(std::string_view modelId, const fs::path &root)
{
    const auto folder = modelDirectory(modelId, root);
    // An unusable id reports the full list, the same as a model with nothing on disk.
    return folder ? missingModelFiles(*folder) : requiredFiles();
}

// The lowered id comes first, then the other bit widths: Foo-8bit gives foo-8bit, foo-4bit,
// foo-6bit. Without a known suffix the list holds just the lowered id.
std::vector<std::string> MLXModelDirectoryResolver::tokenizerFallbackCandidateNames(std::string_view modelId)
{
    static constexpr std::array<std::string_view, 3> kSuffixes{"4bit", "6bit", "8bit"};
    const std::string lower = lowered(modelId);
    std::vector<std::string> names{lower};
    const auto own = std::find_if(kSuffixes.begin(), kSuffixes.end(),
                                  [&](std::string_view suffix) { return lower.ends_with(suffix); });
    if (own == kSuffixes.end())
        return names;
    const std::string stem = lower.substr(0, lower.size() - own->size());
    for (const auto suffix : kSuffixes)
        if (suffix != *own)
            names.push_back(stem + std::string(suffix));
    return names;
}

// Removes at most one ending, so Foo-8bit and foo-fp16 share the key foo.
std::string MLXModelDirectoryResolver::tokenizerBaseKey(std::string_view modelId)
{
    static constexpr std::array<std::string_view, 5> kEndings{"-4bit", "-6bit", "-8bit", "-fp16", "-fp32"};
    const std::string lower = lowered(modelId);
    for (const auto ending : kEndings)
        if (lower.ends_with(ending))
            return lower.substr(0, lower.size() - ending.size());
    return lower;
}

void MLXModelDirectoryResolver::ensureTokenizerLinkedIfMissing(std::string_view modelId, const fs::path &root)
{
    const auto folder = modelDirectory(modelId, root);
    if (!folder)
        return;
    const fs::path target = *folder / "tokenizer.json";
    // Whatever already sits at the target is left alone, a dangling link included.
    if (entryExists(target))
        return;
    const fs::path parent = folder->parent_path();

    for (const auto &name : tokenizerFallbackCandidateNames(modelId)) {
        // Sibling names come from the caller's text; only real folder names are looked at.
        if (!isValidModelFolderName(name))
            continue;
        if (existsFollowingLinks(parent / name / "tokenizer.json")) {
            linkTokenizer(target, parent / name);
            return;
        }
    }

    const std::string key = tokenizerBaseKey(modelId);
    // An id such as -4bit leaves an empty key, and an empty key would be found in every folder
    // name.
    if (key.empty())
        return;
    for (const auto &entry : visibleEntries(parent)) {
        std::error_code error;
        if (!entry.is_directory(error) || error)
            continue;
        if (lowered(entry.path().filename().string()).find(key) == std::string::npos)
            continue;
        // The model's own folder can match the key as well, but it was just found to have no
        // tokenizer.json, so it is passed over.
        if (existsFollowingLinks(entry.path() / "tokenizer.json")) {
            linkTokenizer(target, entry.path());
            return;
        }
    }
}

} // namespace quillo::models
