#pragma once
// Where the ITN transducers are found. Candidates, first qualifying wins (a
// folder qualifies when both files exist in it; nothing is opened):
//   1. $QUILLO_ITN_DIR, 2. $QUILLO_ITN_DIR/itn            (source "env")
//   3. <resource folder>/itn, 4. <resource folder>/itn/itn (source "bundle"),
//      for each resource folder in order.
// The resource folders stand in for an application bundle's resources: the
// installed data folder beside the executable (<exe>/../share/quillo), the
// configured install folder and the build tree's copy. Pure apart from
// existence checks; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/XdgPaths.h"

namespace quillo::domain {

inline constexpr std::string_view kITNTaggerFileName = "zh_itn_tagger.libfst.fst";
inline constexpr std::string_view kITNVerbalizerFileName = "zh_itn_verbalizer.libfst.fst";
inline constexpr std::string_view kITNDirEnvironmentVariable = "QUILLO_ITN_DIR";

enum class ITNAssetSource { environmentOverride, bundle };
// "env", "bundle".
std::string_view rawValue(ITNAssetSource source);

// manifest.json beside the transducers; optional and informational only.
struct ITNAssetManifest {
    long long version = 0;
    std::optional<std::string> sourceRoot;
    std::optional<std::string> distDir;

    friend bool operator==(const ITNAssetManifest &, const ITNAssetManifest &) = default;
};

struct ITNAssetPaths {
    ITNAssetSource source = ITNAssetSource::bundle;
    std::filesystem::path root;
    std::filesystem::path tagger;
    std::filesystem::path verbalizer;
    std::optional<ITNAssetManifest> manifest;
};

struct ITNAssetSearch {
    paths::EnvLookup environment;
    std::vector<std::filesystem::path> resourceDirectories;

    // The process environment and defaultResourceDirectories().
    static ITNAssetSearch process();
};

// <exe>/../share/quillo, the configured install folder's parent and the build
// tree's folder's parent, without duplicates.
std::vector<std::filesystem::path> defaultResourceDirectories();

// Runs the search; reads manifest.json of the winner when it exists.
std::optional<ITNAssetPaths> resolveITNAssetPaths(const ITNAssetSearch &search);

// Decodes a manifest; nothing for text that is not a JSON object with an
// integer "version" (and string-or-absent "sourceRoot" and "distDir").
std::optional<ITNAssetManifest> decodeITNAssetManifest(std::string_view json);

} // namespace quillo::domain
