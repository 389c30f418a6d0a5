// Service banner, health, status, onboarding, model folders, audio devices
// and actions.
#include "quillo/control/ControlRouter.h"

#include "quillo/bridge/Overloaded.h"
#include "quillo/control/BuiltinModelListing.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::control {
namespace {

// The model a provider kind recognises with; Volcengine names none of its own.
std::string modelOf(const ProviderKind &kind)
{
    // The exact overload is preferred over the generic one, which takes all other kinds and needs
    // a `model` member. A new kind without that member does not compile until it gets its own
    // overload. Both must return the same type, hence the explicit string.
    return std::visit(Overloaded{
                          [](const VolcengineRealtimeProviderConfig &) { return std::string("seed-streaming"); },
                          [](const auto &config) { return config.model; },
                      },
                      kind.value());
}

} // namespace

ControlResponse ControlRouter::getBanner() const
{
    return ControlResponse::json({{"service", "Quillo Control API"}, {"version", "1.0"}});
}

// The port is the configured one from the settings; it is not read from the connection that serves
// the request.
ControlResponse ControlRouter::getHealth() const
{
    return ControlResponse::json({{"status", "ok"},
                                  {"port", m_settings.controlServerPort()},
                                  {"onboardingCompleted", m_settings.onboardingCompleted()}});
}

ControlResponse ControlRouter::getStatus() const
{
    // With no transcription provider selected, the name reads "none" and the model is an empty
    // string, so both keys are present either way. "running" is a constant: being able to answer
    // is what shows it.
    const auto provider = m_settings.transcribeProvider();
    return ControlResponse::json({{"running", true},
                                  {"provider", provider ? provider->name : std::string("none")},
                                  {"model", provider ? modelOf(provider->kind) : std::string()}});
}

// Gathers what the onboarding needs in one answer. The hotkey part can carry a conflict warning
// but never the hold threshold.
ControlResponse ControlRouter::getOnboardingState() const
{
    return ControlResponse::json({{"completed", m_settings.onboardingCompleted()},
                                  {"permissions", getPermissionsObject()},
                                  {"hotkey", hotkeyResponse(false)},
                                  {"settings", {{"showHUD", m_settings.showHUD()}}}});
}

// Sets the flag instead of toggling it, so a repeated call changes nothing more.
ControlResponse ControlRouter::completeOnboarding()
{
    m_settings.setOnboardingCompleted(true);
    return ControlResponse::ok();
}

// Takes back only the completed flag; no other setting is reset here.
ControlResponse ControlRouter::resetOnboarding()
{
    m_settings.setOnboardingCompleted(false);
    return ControlResponse::ok();
}

ControlResponse ControlRouter::getBuiltinModels() const
{
    nlohmann::json models = nlohmann::json::array();
    // The folder listing is made anew for each request. Entries that are not installed are listed
    // too, with "missing" beside the flag.
    for (const auto &entry : listBuiltinModels(m_builtinModelsRoot))
        models.push_back({{"id", entry.id},
                          {"installed", entry.installed()},
                          {"missing", entry.missing},
                          {"path", entry.path.string()}});
    return ControlResponse::json({{"models", std::move(models)}});
}

ControlResponse ControlRouter::getAudioDevices() const
{
    // Read once before the loop so that all devices are compared with the same id. When there is
    // no default device, "isDefault" is false for each of them.
    const auto defaultId = m_audioDevices.defaultInputDeviceId();
    nlohmann::json devices = nlohmann::json::array();
    for (const auto &device : m_audioDevices.inputDevices())
        devices.push_back({{"id", device.id}, {"name", device.name}, {"isDefault", defaultId && *defaultId == device.id}});
    return ControlResponse::json({{"devices", std::move(devices)}});
}

ControlResponse ControlRouter::testMic() const
{
    return ControlResponse::error("Not implemented", 501);
}

ControlResponse ControlRouter::testTranscribe(const Body &) const
{
    return ControlResponse::error("Not implemented", 501);
}

// The request is passed to the settings store and no outcome is read back, so ok means only that
// the call was made.
ControlResponse ControlRouter::openKeyboardSettings()
{
    m_settings.openKeyboardSettings();
    return ControlResponse::ok();
}

} // namespace quillo::control
