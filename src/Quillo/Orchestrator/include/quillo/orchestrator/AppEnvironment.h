#pragma once
// The long-lived services the dictation model works with, as one record:
// stores, the logger, the HUD, text insertion, audio capture, sound cues,
// launch at login, the recogniser factory, permissions, the local control
// plane, the main-window router, cloud tokens, the reliability store, and the
// clipboard, error reporting, clock and bundle facts the model reads. Most
// fields are role interfaces, so the model depends on roles, not on the
// application's classes. The record does not own anything: the application
// makes the services and keeps them alive longer than the model. Copying it
// copies the references. Main thread only.
#include <functional>
#include <string>

#include "quillo/orchestrator/BundleInfo.h"

namespace quillo::app {
class InteractionReliabilityStore;
}
namespace quillo::async {
class Clock;
}
namespace quillo::audio {
class AudioRecording;
class SoundCuePlaying;
} // namespace quillo::audio
namespace quillo::auth {
class AuthStore;
class CloudTokenStore;
} // namespace quillo::auth
namespace quillo::core {
class Logger;
}
namespace quillo::hud {
class HUDPresenting;
}
namespace quillo::inference::transcribe {
class InferenceProviderFactory;
}
namespace quillo::platform {
class InsertionPipelining;
class Pasteboard;
class PermissionClient;
class RunningApplications;
} // namespace quillo::platform
namespace quillo::reporting {
class ErrorReporting;
}
namespace quillo::settings {
class ProviderStore;
class SettingsStore;
} // namespace quillo::settings

namespace quillo::orchestrator {

class ControlPlaneApplying;
class LaunchAtLoginControlling;
class MainUIRouting;

struct AppEnvironment {
    settings::SettingsStore *settings = nullptr;
    settings::ProviderStore *providerStore = nullptr;
    // Absent only where no account exists (tests).
    auth::AuthStore *authStore = nullptr;
    core::Logger *logger = nullptr;
    hud::HUDPresenting *hud = nullptr;
    platform::InsertionPipelining *insertion = nullptr;
    // Also AudioStreamingRecording and SystemAudioMuteControlling when it can.
    audio::AudioRecording *recorder = nullptr;
    audio::SoundCuePlaying *soundCuePlayer = nullptr;
    LaunchAtLoginControlling *launchAtLoginController = nullptr;
    inference::transcribe::InferenceProviderFactory *providerFactory = nullptr;
    platform::PermissionClient *permissionClient = nullptr;
    // The application in front, whose process an interaction begins in, and
    // the windows of the desktop, for bringing the dictation's target back to
    // the front; absent where there is no display (tests).
    platform::RunningApplications *runningApplications = nullptr;
    ControlPlaneApplying *controlPlane = nullptr;
    MainUIRouting *mainUI = nullptr;
    // Absent only where no account exists (tests).
    auth::CloudTokenStore *cloudTokenStore = nullptr;
    app::InteractionReliabilityStore *reliabilityStore = nullptr;
    // The system clipboard of the copy actions.
    platform::Pasteboard *pasteboard = nullptr;
    reporting::ErrorReporting *errorReporting = nullptr;
    // Timers and measurements; the system clock when absent.
    async::Clock *clock = nullptr;
    BundleInfo bundle;
    // Opens a web address in the default browser; false when it could not be
    // started. xdg-open with the address as its one argument when empty.
    std::function<bool(const std::string &address)> openAddress;
};

} // namespace quillo::orchestrator
