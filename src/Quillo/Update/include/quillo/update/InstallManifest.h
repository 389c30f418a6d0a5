#pragma once
// The mark of a folder that is Quillo's own: the manifest the installation
// writes at the folder's top, listing every file (and link) it put there by
// its path relative to the folder. The updater replaces only a folder that
// holds a valid manifest and removes only what that manifest lists. The
// parsing and formatting are pure; the folder functions block. Any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/Result.h"

namespace quillo::update {

// The manifest's file name at the top of the install folder.
inline constexpr std::string_view kInstallManifestName = "quillo-manifest.json";

struct InstallManifest {
    // Relative, normalised paths without "." or ".." parts, in order.
    std::vector<std::filesystem::path> files;

    friend bool operator==(const InstallManifest &, const InstallManifest &) = default;
};

// The manifest in `text`: {"program": "Quillo", "files": [paths]}. Fails on
// anything else, and on a path that is absolute, empty or leaves the folder.
Result<InstallManifest, std::string> parseInstallManifest(std::string_view text);
std::string formatInstallManifest(const InstallManifest &manifest);

// The manifest of `folder`; fails when it has none or it is not valid.
Result<InstallManifest, std::string> readInstallManifest(const std::filesystem::path &folder);

// Lists what `folder` holds (files and links, never following a link; the
// manifest itself left out) and writes that manifest into it.
Result<InstallManifest, std::string> writeInstallManifest(const std::filesystem::path &folder);

} // namespace quillo::update
