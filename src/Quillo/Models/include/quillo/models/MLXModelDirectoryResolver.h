#pragma once
// Where an on-device model package lies, which of its files are missing, and
// the repair of a package that lacks its tokenizer. One folder per model
// identifier lies directly under the models root (<data folder>/models).
//
// A model identifier names exactly one folder: after the preset resolution and
// trimming it must be a single path component of [A-Za-z0-9._-] other than "."
// and "..". Any other identifier has no folder, so every path handed out lies
// directly under the models root. Stateless; every call reads the file system
// afresh; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::models {

class MLXModelDirectoryResolver {
public:
    // The files of a ready package, in this order (presence only).
    static const std::vector<std::string> &requiredFiles();

    // <data folder>/models.
    static std::filesystem::path modelsRootDirectory();

    // Whether `name` may be used as a model folder name.
    static bool isValidModelFolderName(std::string_view name);

    // The folder for a model identifier or preset word: the exact name when
    // anything exists there, else the first non-hidden entry of the root whose
    // name matches ignoring letter case, else the expected path. Nothing when
    // the identifier is not a valid folder name.
    static std::optional<std::filesystem::path> modelDirectory(std::string_view modelId,
                                                               const std::filesystem::path &root);
    static std::optional<std::filesystem::path> modelDirectory(std::string_view modelId)
    {
        return modelDirectory(modelId, modelsRootDirectory());
    }

    // The required names with nothing at folder/name, in order; empty = ready.
    static std::vector<std::string> missingModelFiles(const std::filesystem::path &folder);
    // The same for an identifier; every required name when it has no folder.
    static std::vector<std::string> missingModelFiles(std::string_view modelId, const std::filesystem::path &root);

    // When the package has no tokenizer.json, links the tokenizer of a sibling
    // variant of the same model (same size, other quantisation first, then any
    // folder whose name contains the base name). Never replaces an existing
    // entry; a link that cannot be made is ignored (the file stays missing).
    static void ensureTokenizerLinkedIfMissing(std::string_view modelId, const std::filesystem::path &root);
    static void ensureTokenizerLinkedIfMissing(std::string_view modelId)
    {
        ensureTokenizerLinkedIfMissing(modelId, modelsRootDirectory());
    }

    // The identifier lower-cased, then the same stem with the other
    // quantisation suffixes ("4bit", "6bit", "8bit" in that order).
    static std::vector<std::string> tokenizerFallbackCandidateNames(std::string_view modelId);
    // The identifier lower-cased without its "-4bit"/"-6bit"/"-8bit"/"-fp16"/"-fp32" ending.
    static std::string tokenizerBaseKey(std::string_view modelId);
};

} // namespace quillo::models
