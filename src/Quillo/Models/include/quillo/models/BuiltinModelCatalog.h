#pragma once
// The fixed catalogue of the four on-device model packages: where their
// archives are downloaded from and how a preset word becomes a model
// identifier. Pure apart from reading the environment; any thread.
#include <QUrl>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/XdgPaths.h"
#include "quillo/models/ModelPreset.h"

namespace quillo::models {

class BuiltinModelCatalog {
public:
    // The catalogue's own key; the same four names as ModelVariant.
    enum class Preset { turbo, fast, balanced, quality };
    static constexpr std::array<Preset, 4> kAllPresets{Preset::turbo, Preset::fast, Preset::balanced,
                                                       Preset::quality};

    // The archive folder used when neither the setting nor the environment names one.
    static constexpr std::string_view kBuiltinBaseURL = "https://huggingface.co/quillo-app/qwen3-asr/resolve/main/";
    // Names another archive folder for the whole process (ignored when blank or not an absolute URL).
    static constexpr std::string_view kBaseURLEnvironmentVariable = "QUILLO_MODEL_BASE_URL";

    static std::string_view rawValue(Preset preset);
    // Exact, case-sensitive match of a raw value.
    static std::optional<Preset> presetFromRawValue(std::string_view raw);
    static std::string_view modelId(Preset preset);

    // QUILLO_MODEL_BASE_URL when set, not blank and an absolute URL; else the built-in folder.
    static QUrl defaultDownloadBaseURL(const paths::EnvLookup &env = paths::processEnvironment());

    // The four presets in the order turbo, fast, balanced, quality. Archives lie
    // directly under `downloadBaseURL` (the user's setting, already parsed),
    // else under defaultDownloadBaseURL().
    static std::vector<ModelPreset> presets(const std::optional<QUrl> &downloadBaseURL = std::nullopt,
                                            const paths::EnvLookup &env = paths::processEnvironment());

    // The archive address of `modelId` under `base`: exactly one "/" between the
    // base path and "<modelId>.tar.gz", whether or not the base ends in one.
    static QUrl archiveURL(const QUrl &base, std::string_view modelId);

    // Trims white space and line breaks; a preset word in any letter case becomes
    // its model identifier; any other text comes back trimmed, its case kept.
    static std::string resolvePresetOrModelId(std::string_view text);
};

} // namespace quillo::models
