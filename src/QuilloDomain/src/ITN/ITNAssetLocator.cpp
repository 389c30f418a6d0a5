/*
 * Finds the folder that holds both ITN transducer files. The environment variable is asked first,
 * then the resource directories in order, and the first folder with both files wins. Its manifest
 * is then read if there is one; it only adds information, so a missing or invalid manifest does
 * not undo the find.
 */
#include "quillo/domain/ITN/ITNAssetLocator.h"

#include "quillo/bridge/SecureFiles.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace quillo::domain {
namespace {

bool fileExists(const std::filesystem::path &path)
{
    // The error_code overload does not throw for a path that cannot be examined; such a path
    // counts as absent.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<ITNAssetPaths> qualify(const std::filesystem::path &root, ITNAssetSource source)
{
    ITNAssetPaths found;
    found.source = source;
    found.root = root;
    found.tagger = root / kITNTaggerFileName;
    found.verbalizer = root / kITNVerbalizerFileName;
    // Both files or nothing, so a folder with just one of them cannot hide a complete one later in
    // the search.
    if (!fileExists(found.tagger) || !fileExists(found.verbalizer))
        return std::nullopt;
    return found;
}

void appendUnique(std::vector<std::filesystem::path> &list, std::filesystem::path path)
{
    // Normalises the path as text without following links: /usr/bin/../share and /usr/share count
    // as equal. The first occurrence keeps its place and with it its search rank.
    path = path.lexically_normal();
    for (const auto &existing : list)
        if (existing == path)
            return;
    list.push_back(std::move(path));
}

} // namespace

std::string_view rawValue(ITNAssetSource source)
{
    switch (source) {
    case ITNAssetSource::environmentOverride:
        return "env";
    case ITNAssetSource::bundle:
        return "bundle";
    }
    return "bundle";
}

ITNAssetSearch ITNAssetSearch::process()
{
    return {paths::processEnvironment(), defaultResourceDirectories()};
}

std::vector<std::filesystem::path> defaultResourceDirectories()
{
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // On Linux this link names the running program: /usr/bin/quillo leads to /usr/share/quillo. If
    // it cannot be read, only the folders set at build time remain.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path())
        appendUnique(folders, executable.parent_path().parent_path() / "share" / "quillo");
#ifdef QUILLO_ITN_INSTALL_DIR
    // The parent is listed because the search appends "itn" itself.
    appendUnique(folders, std::filesystem::path(QUILLO_ITN_INSTALL_DIR).parent_path());
#endif
#ifdef QUILLO_ITN_BUILD_DIR
    appendUnique(folders, std::filesystem::path(QUILLO_ITN_BUILD_DIR).parent_path());
#endif
    return folders;
}

std::optional<ITNAssetPaths> resolveITNAssetPaths(const ITNAssetSearch &search)
{
    std::optional<ITNAssetPaths> found;
    if (search.environment) {
        // An empty variable counts as unset. It may name the asset folder itself or the folder
        // above its "itn".
        if (const auto dir = search.environment(std::string(kITNDirEnvironmentVariable)); dir && !dir->empty()) {
            const std::filesystem::path root(*dir);
            found = qualify(root, ITNAssetSource::environmentOverride);
            if (!found)
                found = qualify(root / "itn", ITNAssetSource::environmentOverride);
        }
    }
    // Also entered when the variable is set but leads to no assets, so such an override falls back
    // to the resource directories.
    for (std::size_t i = 0; !found && i < search.resourceDirectories.size(); ++i) {
        const auto itn = search.resourceDirectories[i] / "itn";
        found = qualify(itn, ITNAssetSource::bundle);
        if (!found)
            found = qualify(itn / "itn", ITNAssetSource::bundle);
    }
    if (found) {
        const auto manifestPath = found->root / "manifest.json";
        if (fileExists(manifestPath)) {
            if (const auto text = files::readFile(manifestPath))
                found->manifest = decodeITNAssetManifest(*text);
        }
    }
    return found;
}

std::optional<ITNAssetManifest> decodeITNAssetManifest(std::string_view json)
{
    const auto document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    // A discarded parse result is not an object either, so this covers both broken JSON and a
    // wrong root type.
    if (!document.is_object())
        return std::nullopt;
    const auto version = document.find("version");
    // Version is required and must be written as an integer; 1.0 is refused.
    if (version == document.end() || !version->is_number_integer())
        return std::nullopt;
    ITNAssetManifest manifest;
    manifest.version = version->get<long long>();
    // Returns false only for a present value that is neither null nor a string, which rejects the
    // whole manifest.
    const auto optionalText = [&](const char *key, std::optional<std::string> &into) {
        const auto member = document.find(key);
        if (member == document.end() || member->is_null())
            return true;
        if (!member->is_string())
            return false;
        into = member->get<std::string>();
        return true;
    };
    if (!optionalText("sourceRoot", manifest.sourceRoot) || !optionalText("distDir", manifest.distDir))
        return std::nullopt;
    return manifest;
}

} // namespace quillo::domain
