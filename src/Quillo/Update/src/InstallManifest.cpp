/*
 * Reads, checks and writes the JSON list of files that marks a folder as Quillo's own.
 * writeInstallManifest walks a folder and records what it finds; readInstallManifest loads such a
 * list again and leaves the checking to parseInstallManifest. Paths read back must be relative and
 * stay inside the folder, because the files of an old copy are later deleted by these names. One
 * bad entry refuses the whole manifest.
 */
#include "quillo/update/InstallManifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quillo::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether `path` stays inside the folder it is relative to.
bool isInside(const fs::path &path)
{
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return false;
    // A trailing slash shows up as an empty last part, so "bin/" is refused like "./bin" and
    // "a/../b".
    for (const auto &part : path) {
        const auto text = part.string();
        if (text.empty() || text == "." || text == "..")
            return false;
    }
    return path == path.lexically_normal();
}

} // namespace

Result<InstallManifest, std::string> parseInstallManifest(std::string_view text)
{
    const auto refused = [] { return tl::unexpected(std::string("Quillo's installation manifest is damaged.")); };
    // With exceptions turned off, malformed text comes back as a discarded value.
    const auto document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return refused();
    const auto program = document.find("program");
    const auto files = document.find("files");
    if (program == document.end() || *program != "Quillo" || files == document.end() || !files->is_array())
        return refused();
    InstallManifest manifest;
    for (const auto &entry : *files) {
        if (!entry.is_string())
            return refused();
        const auto &name = entry.get_ref<const std::string &>();
        // A JSON string can hold an escaped null character, at which system calls would end the
        // name, so they would act on another path than the one checked.
        if (name.find('\0') != std::string::npos)
            return refused();
        fs::path path(name);
        // The manifest never lists itself; oldCopyRemoval adds it to the files to remove.
        if (!isInside(path) || path == fs::path(kInstallManifestName))
            return refused();
        manifest.files.push_back(std::move(path));
    }
    return manifest;
}

std::string formatInstallManifest(const InstallManifest &manifest)
{
    // Created as an array so that an empty list is written as [] and not as null, which the parser
    // refuses.
    json files = json::array();
    for (const auto &file : manifest.files)
        files.push_back(file.generic_string());
    return json{{"program", "Quillo"}, {"files", std::move(files)}}.dump(2) + "\n";
}

Result<InstallManifest, std::string> readInstallManifest(const fs::path &folder)
{
    const auto path = folder / kInstallManifestName;
    std::error_code error;
    // Links are not followed, so a link under the manifest's name does not count as a manifest.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return tl::unexpected("Quillo cannot update itself here: " + folder.string() +
                              " is not a folder of Quillo's own (it holds no " + std::string(kInstallManifestName) +
                              ").");
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return parseInstallManifest(text);
}

Result<InstallManifest, std::string> writeInstallManifest(const fs::path &folder)
{
    InstallManifest manifest;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        // Real folders are entered but not listed. A link to a folder is listed like a file, since
        // the walk does not follow it.
        if (entry->is_directory(error) && !entry->is_symlink(error))
            continue;
        auto relative = entry->path().lexically_relative(folder);
        if (relative != fs::path(kInstallManifestName))
            manifest.files.push_back(std::move(relative));
    }
    if (error)
        return tl::unexpected("The update cannot be prepared: " + error.message() + ".");
    // Directory order is unspecified; sorting gives the same files the same manifest.
    std::sort(manifest.files.begin(), manifest.files.end());
    std::ofstream out(folder / kInstallManifestName, std::ios::binary | std::ios::trunc);
    out << formatInstallManifest(manifest);
    // Closing flushes what is still buffered, so a full disk shows in the stream state tested
    // next.
    out.close();
    if (!out)
        return tl::unexpected(std::string("The update cannot be prepared: its manifest cannot be written."));
    return manifest;
}

} // namespace quillo::update
