/*
 * Builds the record of the app's identifier, short version and executable path, leaving a value
 * empty when it cannot be found. The live values are gathered by current() and passed to from(),
 * which looks up the two text keys.
 */
#include "quillo/orchestrator/BundleInfo.h"

#include <QCoreApplication>

namespace quillo::orchestrator {

namespace {

std::optional<std::string> textValue(const reporting::ApplicationInfo &info, const std::string &key)
{
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    // A key whose value is not text counts as absent.
    if (const auto *text = std::get_if<std::string>(&found->second))
        return *text;
    return std::nullopt;
}

} // namespace

BundleInfo BundleInfo::from(const reporting::ApplicationInfo &info, std::optional<std::string> executablePath)
{
    return {textValue(info, "CFBundleIdentifier"), textValue(info, "CFBundleShortVersionString"),
            std::move(executablePath)};
}

BundleInfo BundleInfo::current()
{
    std::optional<std::string> executable;
    // Qt can only work out the path once an application object exists.
    if (QCoreApplication::instance()) {
        const auto path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            executable = path.toStdString();
    }
    return from(reporting::loadApplicationInfo(reporting::defaultApplicationInfoPath()), std::move(executable));
}

} // namespace quillo::orchestrator
