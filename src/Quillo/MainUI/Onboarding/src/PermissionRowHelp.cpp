/*
 * Builds the text and optional label of a permission row's help; the microphone's label depends on
 * the result of a search for an installed sound settings program, which is passed in.
 */
#include "quillo/mainui/onboarding/PermissionRowHelp.h"

#include <QStandardPaths>

namespace quillo::mainui::onboarding {

std::optional<SoundSettingsProgram> findSoundSettings(const std::function<QString(const QString &)> &findExecutable)
{
    // Tried in this order: with both gnome-control-center and pavucontrol installed, the first
    // wins and carries the argument "sound".
    const SoundSettingsProgram candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("pavucontrol"), {}},
        {QStringLiteral("pavucontrol-qt"), {}},
    };
    for (const auto &candidate : candidates) {
        const QString path = findExecutable(candidate.program);
        // An empty path means not found; a found path replaces the bare program name in the
        // result.
        if (!path.isEmpty())
            return SoundSettingsProgram{path, candidate.arguments};
    }
    return std::nullopt;
}

std::optional<SoundSettingsProgram> findSoundSettings()
{
    return findSoundSettings([](const QString &name) { return QStandardPaths::findExecutable(name); });
}

PermissionRowHelp microphoneHelp(const std::optional<SoundSettingsProgram> &soundSettings)
{
    return {QString::fromLatin1(kStartSoundServerText),
            soundSettings ? QString::fromLatin1(kOpenSoundSettingsLabel) : QString()};
}

PermissionRowHelp x11SessionHelp()
{
    return {QString::fromLatin1(kNeedsX11Text), QString()};
}

} // namespace quillo::mainui::onboarding
