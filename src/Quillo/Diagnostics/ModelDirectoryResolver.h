#pragma once
// Where an on-device model package lies and which of its files are missing.
// A package is one folder per model identifier under the models root.
#include <filesystem>
#include <string>
#include <vector>

namespace quillo::diagnostics {

class ModelDirectoryResolver {
public:
    // The required files of a ready package, in this order.
    static const std::vector<std::string> &requiredFiles();

    // <data folder>/models.
    static std::filesystem::path modelsRootDirectory();

    // A preset word ("turbo", "fast", "balanced", "quality", any case) becomes
    // its model identifier; anything else is only trimmed.
    static std::string resolvePreset(const std::string &identifier);

    // The folder for a model or preset identifier; a folder whose name differs
    // only in letter case is taken when the exact one is absent. Never fails:
    // the expected path is returned even when nothing is there.
    static std::filesystem::path modelDirectory(const std::string &modelId, const std::filesystem::path &root);
    static std::filesystem::path modelDirectory(const std::string &modelId)
    {
        return modelDirectory(modelId, modelsRootDirectory());
    }

    static std::vector<std::string> missingModelFiles(const std::filesystem::path &folder);
};

} // namespace quillo::diagnostics
