#pragma once
// What a missing permission's row says on this desktop and what its button
// does. The microphone is missing when no sound server accepts Quillo: the row
// asks for PulseAudio or PipeWire and its button opens the desktop's sound
// settings where a program for them is installed (none: no button).
// Accessibility and input monitoring are missing outside an X11 session (no
// XTest, no XInput 2), where nothing can be switched on: no button. Pure but
// for the lookup of installed programs.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillo::mainui::onboarding {

struct PermissionRowHelp {
    QString need;        // shown in place of the description while missing
    QString actionLabel; // the button's label; empty: no button

    friend bool operator==(const PermissionRowHelp &, const PermissionRowHelp &) = default;
};

// A program that opens the desktop's sound settings, started with an
// argument vector.
struct SoundSettingsProgram {
    QString program;
    QStringList arguments;

    friend bool operator==(const SoundSettingsProgram &, const SoundSettingsProgram &) = default;
};

inline constexpr const char *kStartSoundServerText = "Start PulseAudio or PipeWire";
inline constexpr const char *kOpenSoundSettingsLabel = "Open Sound Settings";
inline constexpr const char *kNeedsX11Text = "Quillo needs an X11 session";

// The first installed of gnome-control-center (its sound panel), pavucontrol
// and pavucontrol-qt; `findExecutable` answers a path, or empty when missing.
std::optional<SoundSettingsProgram> findSoundSettings(const std::function<QString(const QString &)> &findExecutable);
// The same over PATH.
std::optional<SoundSettingsProgram> findSoundSettings();

PermissionRowHelp microphoneHelp(const std::optional<SoundSettingsProgram> &soundSettings);
PermissionRowHelp x11SessionHelp();

} // namespace quillo::mainui::onboarding
