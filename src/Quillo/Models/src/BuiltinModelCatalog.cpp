/*
 * Turns one constant table of model packages into presets, identifiers and archive addresses.
 * Lookups by enum value index the table directly, while lookups by word search it. Building the
 * preset list first settles a single base folder, then derives each archive address from it and
 * the record's model identifier. No state changes between calls; the only outside input is the
 * environment lookup handed in.
 */
#include "quillo/models/BuiltinModelCatalog.h"

#include <algorithm>
#include <cctype>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::models {

namespace {

struct PresetRecord {
    BuiltinModelCatalog::Preset preset;
    std::string_view id;
    std::string_view title;
    std::string_view subtitle;
    std::string_view details;
    std::string_view modelId;
};

// The rows must stay in the order of the Preset enumerators, because record() uses the
// enumerator's value as the index: fast has the value 1 and so reads the second row.
constexpr std::array<PresetRecord, 4> kRecords{{
    {BuiltinModelCatalog::Preset::turbo, "turbo", "Turbo", "Fastest",
     "Smallest model with fastest inference. Good for quick dictation.", "qwen3-asr-0.6b-4bit"},
    {BuiltinModelCatalog::Preset::fast, "fast", "Fast", "Recommended",
     "Fastest startup and lowest memory. Great default for daily use.", "qwen3-asr-0.6b-6bit"},
    {BuiltinModelCatalog::Preset::balanced, "balanced", "Balanced", "Best balance",
     "Better accuracy with moderate speed and memory use.", "qwen3-asr-0.6b-8bit"},
    {BuiltinModelCatalog::Preset::quality, "quality", "Quality", "Highest quality",
     "Best accuracy. Slower and uses more memory.", "qwen3-asr-1.7b-6bit"},
}};

const PresetRecord &record(BuiltinModelCatalog::Preset preset)
{
    return kRecords[static_cast<std::size_t>(preset)];
}

} // namespace

std::string_view BuiltinModelCatalog::rawValue(Preset preset)
{
    return record(preset).id;
}

std::optional<BuiltinModelCatalog::Preset> BuiltinModelCatalog::presetFromRawValue(std::string_view raw)
{
    for (const auto &entry : kRecords)
        if (entry.id == raw)
            return entry.preset;
    return std::nullopt;
}

std::string_view BuiltinModelCatalog::modelId(Preset preset)
{
    return record(preset).modelId;
}

QUrl BuiltinModelCatalog::defaultDownloadBaseURL(const paths::EnvLookup &env)
{
    if (const auto value = env(std::string(kBaseURLEnvironmentVariable)); value && !unicode::isBlank(*value)) {
        // Parsed as given; only the blank test trims.
        const QUrl url(QString::fromStdString(*value), QUrl::StrictMode);
        // Text without a scheme, such as "models/", parses as a relative URL and falls through to
        // the built-in folder.
        if (url.isValid() && !url.isRelative())
            return url;
    }
    return QUrl(QString::fromUtf8(kBuiltinBaseURL.data(), static_cast<qsizetype>(kBuiltinBaseURL.size())));
}

QUrl BuiltinModelCatalog::archiveURL(const QUrl &base, std::string_view modelId)
{
    QUrl url = base;
    QString path = url.path();
    // A base path of "/m" or "/m/" gives "/m/qwen3-asr-0.6b-4bit.tar.gz" for the turbo model. Only
    // the path is replaced, so a query in the base stays.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QString::fromUtf8(modelId.data(), static_cast<qsizetype>(modelId.size())) + QStringLiteral(".tar.gz");
    url.setPath(path);
    return url;
}

std::vector<ModelPreset> BuiltinModelCatalog::presets(const std::optional<QUrl> &downloadBaseURL,
                                                      const paths::EnvLookup &env)
{
    // The environment is consulted only when no setting is passed; a passed URL is used without
    // further checks here.
    const QUrl base = downloadBaseURL ? *downloadBaseURL : defaultDownloadBaseURL(env);
    std::vector<ModelPreset> list;
    list.reserve(kRecords.size());
    for (const auto &entry : kRecords)
        list.push_back(ModelPreset{std::string(entry.id), std::string(entry.title), std::string(entry.subtitle),
                                   std::string(entry.details), std::string(entry.modelId),
                                   archiveURL(base, entry.modelId)});
    return list;
}

std::string BuiltinModelCatalog::resolvePresetOrModelId(std::string_view text)
{
    std::string trimmed = unicode::trimmed(text);
    // The lower-cased copy serves only the lookup: " Turbo " gives "qwen3-asr-0.6b-4bit", while "
    // My-Model " comes back as "My-Model".
    if (const auto preset = presetFromRawValue(ascii::lowered(trimmed)))
        return std::string(modelId(*preset));
    return trimmed;
}

} // namespace quillo::models
