/*
 * Checks the catalog of on-device speech models: which presets exist and in what order, where
 * their archives are downloaded from, and how typed text becomes a model id. The download folder
 * comes from a setting, then an environment variable, then a built-in address, and the archive
 * name is joined to whichever one wins. The environment is passed in as a lookup function, so the
 * tests never depend on the variables of the machine they run on.
 */
#include "quillo/models/BuiltinModelCatalog.h"

#include <gtest/gtest.h>

#include <map>

#include "quillo/models/ModelVariant.h"

using namespace quillo;
using namespace quillo::models;
using namespace quillo::models;

namespace {

// Builds a fake environment that owns its values, as the map is moved into the lambda. An absent
// name gives nullopt and not an empty string, which keeps an unset variable distinct from a blank
// one.
paths::EnvLookup environment(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](const std::string &name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

// Turns the addresses into plain strings in preset order, so tests can pick one by its index and
// failures print it readably.
std::vector<std::string> archiveURLs(const std::vector<ModelPreset> &presets)
{
    std::vector<std::string> urls;
    for (const auto &preset : presets)
        urls.push_back(preset.downloadURL.toString().toStdString());
    return urls;
}

// Held as a std::string so that expected addresses can be built by adding the model id and the
// ending.
const std::string kBuiltin(BuiltinModelCatalog::kBuiltinBaseURL);

} // namespace

TEST(BuiltinModelCatalog, PresetTableInOrder)
{
    // No setting and an empty environment, so the built-in folder is the only source left.
    const auto presets = BuiltinModelCatalog::presets(std::nullopt, environment({}));
    // The loop below uses the same index for the expected table, so a different size has to end
    // the test here.
    ASSERT_EQ(presets.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected{
        {"turbo", "Turbo", "Fastest", "qwen3-asr-0.6b-4bit"},
        {"fast", "Fast", "Recommended", "qwen3-asr-0.6b-6bit"},
        {"balanced", "Balanced", "Best balance", "qwen3-asr-0.6b-8bit"},
        {"quality", "Quality", "Highest quality", "qwen3-asr-1.7b-6bit"},
    };
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto &[id, title, subtitle, modelId] = expected[i];
        EXPECT_EQ(presets[i].id, id);
        EXPECT_EQ(presets[i].title, title);
        EXPECT_EQ(presets[i].subtitle, subtitle);
        EXPECT_EQ(presets[i].modelId, modelId);
        EXPECT_EQ(presets[i].downloadURL.toString().toStdString(), kBuiltin + modelId + ".tar.gz");
    }
    EXPECT_EQ(presets[1].details, "Fastest startup and lowest memory. Great default for daily use.");
}

TEST(BuiltinModelCatalog, EveryVariantFindsExactlyOnePresetById)
{
    const auto presets = BuiltinModelCatalog::presets(std::nullopt, environment({}));
    for (const ModelVariant variant : kAllModelVariants) {
        // Counting catches both mistakes: 0 means a variant without a preset, and 2 means an id
        // used twice.
        const auto matches = std::count_if(presets.begin(), presets.end(),
                                           [&](const ModelPreset &p) { return p.id == rawValue(variant); });
        EXPECT_EQ(matches, 1) << rawValue(variant);
    }
}

TEST(BuiltinModelCatalog, BaseURLPrecedence)
{
    // This base has no slash at the end while the setting below has one, so both forms go through
    // the join.
    const auto env = environment({{"QUILLO_MODEL_BASE_URL", "https://mirror.example/models"}});
    // The setting wins over the environment.
    EXPECT_EQ(archiveURLs(BuiltinModelCatalog::presets(QUrl("https://setting.example/pkg/"), env))[0],
              "https://setting.example/pkg/qwen3-asr-0.6b-4bit.tar.gz");
    // The environment wins over the built-in folder.
    EXPECT_EQ(archiveURLs(BuiltinModelCatalog::presets(std::nullopt, env))[3],
              "https://mirror.example/models/qwen3-asr-1.7b-6bit.tar.gz");

    struct Case {
        const char *name;
        std::optional<std::string> value;
        std::string base;
    };
    // A value that cannot serve as an address falls back to the built-in folder instead of giving
    // an error. This covers blank text, a relative path and a host with a space in it.
    const std::vector<Case> cases{
        {"unset", std::nullopt, kBuiltin},
        {"blank_and_newlines_are_ignored", " \n\t\n", kBuiltin},
        {"relative_text_is_no_address", "models/here", kBuiltin},
        {"unparseable_is_ignored", "https://exa mple.com/", kBuiltin},
        {"parsed_untrimmed_value", "http://127.0.0.1:8080/m/", "http://127.0.0.1:8080/m/"},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> values;
        // The unset row leaves the name out of the map, whereas the blank row stores real
        // whitespace, so each takes its own path through the lookup.
        if (c.value)
            values["QUILLO_MODEL_BASE_URL"] = *c.value;
        EXPECT_EQ(BuiltinModelCatalog::defaultDownloadBaseURL(environment(values)).toString().toStdString(), c.base)
            << c.name;
    }
}

TEST(BuiltinModelCatalog, ArchiveNameJoinsWithExactlyOneSlash)
{
    for (const char *base : {"https://host.example/a/b", "https://host.example/a/b/"})
        EXPECT_EQ(BuiltinModelCatalog::archiveURL(QUrl(base), "qwen3-asr-0.6b-6bit").toString().toStdString(),
                  "https://host.example/a/b/qwen3-asr-0.6b-6bit.tar.gz")
            << base;
    // A bare host has no path at all, and the join still has to put one slash before the name.
    EXPECT_EQ(BuiltinModelCatalog::archiveURL(QUrl("https://host.example"), "m").toString().toStdString(),
              "https://host.example/m.tar.gz");
    EXPECT_TRUE(kBuiltin.starts_with("https://"));
    EXPECT_TRUE(kBuiltin.ends_with("/qwen3-asr/resolve/main/"));
}

TEST(BuiltinModelCatalog, ResolvePresetOrModelId)
{
    // Preset words match in any case and with spaces around them, so " Turbo\n" becomes the turbo
    // model id. Other text is trimmed and otherwise returned as it is: "turbo-x" only starts with
    // a preset word and is left alone.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"QUALITY", "qwen3-asr-1.7b-6bit"},
        {" Turbo\n", "qwen3-asr-0.6b-4bit"},
        {"  qwen3-asr-0.6b-8bit  ", "qwen3-asr-0.6b-8bit"},
        {"Qwen3-ASR-0.6B-8bit", "Qwen3-ASR-0.6B-8bit"}, // no preset word: case kept
        {"turbo-x", "turbo-x"},
        {"", ""},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(BuiltinModelCatalog::resolvePresetOrModelId(input), expected) << "[" << input << "]";
}

// These lookups neither trim nor ignore case, unlike the resolver above. "Turbo" resolves to a
// model id there but gives nullopt here.
TEST(BuiltinModelCatalog, RawValuesMatchExactly)
{
    EXPECT_EQ(modelVariantFromRawValue("balanced"), ModelVariant::balanced);
    EXPECT_EQ(modelVariantFromRawValue("Turbo"), std::nullopt);
    EXPECT_EQ(modelVariantFromRawValue(" fast"), std::nullopt);
    EXPECT_EQ(BuiltinModelCatalog::presetFromRawValue("quality"), BuiltinModelCatalog::Preset::quality);
    EXPECT_EQ(BuiltinModelCatalog::presetFromRawValue("Turbo"), std::nullopt);
}
