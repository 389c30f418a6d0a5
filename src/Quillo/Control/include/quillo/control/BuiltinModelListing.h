#pragma once
// The on-device model folders as the control API lists them: the four
// built-in identifiers always, plus every visible folder under the models
// root under its normalised name, each with the required files it lacks.
// Reads the file system on every call; any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::control {

struct BuiltinModelEntry {
    std::string id;
    std::vector<std::string> missing; // required files absent, in the resolver's order
    std::filesystem::path path;       // the model's folder (which may not exist)

    bool installed() const { return missing.empty(); }
    friend bool operator==(const BuiltinModelEntry &, const BuiltinModelEntry &) = default;
};

// "qwen3-asr-0.6b-6bit", "qwen3-asr-0.6b-8bit", "qwen3-asr-1.7b-6bit", "qwen3-asr-1.7b-8bit".
const std::vector<std::string> &alwaysListedBuiltinModelIds();

// A folder name as a model identifier: trimmed and lower-cased; a name made of
// "qwen3", "asr", a size and a bit width (any case, stray or doubled "-",
// further parts) becomes "qwen3-asr-<size>-<bits>". Blank text stays as given.
std::string normalizeBuiltinModelId(std::string_view name);

// The listed models in ascending order of identifier, without duplicates.
// A root that cannot be listed adds nothing; plain files and hidden entries
// are skipped.
std::vector<BuiltinModelEntry> listBuiltinModels(const std::filesystem::path &root);

} // namespace quillo::control
