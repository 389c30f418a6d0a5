// The settings tree, the AI and general views, and rule-text validation.
#include "quillo/control/ControlRouter.h"

#include <algorithm>
#include <cfloat>

#include "quillo/control/HotkeyPayload.h"
#include "quillo/control/JsonRequestBody.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::control {
namespace {

using nlohmann::json;

ControlResponse invalidBody()
{
    return ControlResponse::error("Invalid JSON body", 400);
}

// Keeps the key in the answer when nothing is selected. The null can be sent back as it is, since
// `providerSelection` reads it as cleared.
json uuidOrNull(const std::optional<Uuid> &id)
{
    return id ? json(id->toString()) : json(nullptr);
}

// Absent: unchanged (nothing). A UUID string: that id. Anything else, null
// and strings that are no UUID included: cleared.
std::optional<std::optional<Uuid>> providerSelection(const json &object, std::string_view key)
{
    // The outer optional says whether to touch the setting, the inner one holds the new value.
    // Only an absent key leaves the outer one empty.
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_string())
        return std::optional<std::optional<Uuid>>(std::in_place, Uuid::parse(it->get<std::string>()));
    // `in_place` makes an outer optional that is filled with an empty inner one, meaning "clear".
    // Returning `nullopt` here would mean "unchanged" instead.
    return std::optional<std::optional<Uuid>>(std::in_place);
}

// A port the server could never listen on is refused before anything of the
// request is applied; the store would keep it as given otherwise.
bool hasOutOfRangePort(const json &body)
{
    // Each step gives nothing when the one before it did, so a request without a port passes. 0
    // and 65536 are refused; 1 and 65535 are the last accepted values at either end.
    const auto *system = objectMember(body, "system");
    const auto *controlServer = system ? objectMember(*system, "controlServer") : nullptr;
    const auto port = controlServer ? integralNumberMember(*controlServer, "port") : std::nullopt;
    return port && (*port < 1 || *port > 65535);
}

// The speech threshold as the store's 32-bit value; beyond the float range it
// saturates (and the store then normalises it) instead of overflowing.
float toFloatThreshold(double value)
{
    // The clamp is done as double because converting a double outside the float range is
    // undefined. 1e300, for instance, becomes FLT_MAX.
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The rule text of a validation request: the flat key first, then the nested form.
std::optional<std::string> textReplacementDSL(const json &body)
{
    // The flat key is one member name that contains dots, not a path. It wins when both forms are
    // present.
    if (auto flat = stringMember(body, "text.replacements.dsl"))
        return flat;
    const auto *text = objectMember(body, "text");
    const auto *replacements = text ? objectMember(*text, "replacements") : nullptr;
    return replacements ? stringMember(*replacements, "dsl") : std::nullopt;
}

} // namespace

// Builds the hotkey part for three views: the settings tree asks for the hold threshold, the
// general and onboarding views do not.
json ControlRouter::hotkeyResponse(bool includeHoldThreshold) const
{
    json payload = hotkeyConfigPayload(m_settings.hotkeyConfig());
    if (includeHoldThreshold)
        payload["holdThresholdMs"] = m_settings.holdThresholdMs();
    // "warning" is left out altogether when there is no conflict, so clients must test for the key
    // and not for null.
    if (const auto warning = m_settings.fnGlobeConflictWarning())
        payload["warning"] = {{"message", warning->message},
                              {"systemAction", warning->systemAction},
                              {"keyboardSettingsURL", warning->keyboardSettingsURL}};
    return payload;
}

// The nesting and key names are those `updateSettings` reads, so a setting added here needs its
// counterpart there to be writable through the same tree.
ControlResponse ControlRouter::getSettings() const
{
    const auto &s = m_settings;
    // The JSON library takes a braced list as an object only if each element is a pair starting
    // with a string. Hence the doubled braces around a single member: {"language", x} alone would
    // become an array of two.
    return ControlResponse::json({
        {"hotkey", hotkeyResponse(true)},
        {"audio", {{"vadThreshold", s.vadThreshold()}, {"muteSystemAudio", s.muteSystemAudio()}}},
        {"inference", {{"language", s.language()}}},
        {"text",
         {{"replacements", {{"enabled", s.textReplacementEnabled()}, {"dsl", s.textReplacementDSL()}}},
          {"hotwordCorrectionEnabled", s.hotwordCorrectionEnabled()},
          {"disableHotwordsInComposeMode", s.disableHotwordsInComposeMode()},
          {"itnEnabled", s.itnEnabled()}}},
        {"ui",
         {{"showHUD", s.showHUD()},
          {"playSound", s.playSound()},
          {"streamingSubtitleHUDEnabled", s.streamingSubtitleHUDEnabled()}}},
        {"system",
         {{"launchAtLogin", s.launchAtLogin()},
          {"controlServer", {{"enabled", s.controlServerEnabled()}, {"port", s.controlServerPort()}}},
          {"modelDownloadBaseURL", s.modelDownloadBaseURL()}}},
        {"diagnostics", {{"debugTraceEnabled", s.debugTraceEnabled()}, {"reportEmail", s.reportEmail()}}},
    });
}

// A partial update: each member that is present and readable goes to its own setter, and the rest
// stay as they are. Members that cannot be read are passed over without an error, so ok does not
// mean that everything sent was applied. The port is the one value whose range is refused.
ControlResponse ControlRouter::updateSettings(const Body &body)
{
    const auto parsed = parseJsonObject(body);
    if (!parsed)
        return invalidBody();
    const json &request = *parsed;
    // Must stay ahead of the first setter. The setters run one by one with no way back, so a later
    // refusal would leave half of the request applied.
    if (hasOutOfRangePort(request))
        return ControlResponse::error("Port must be between 1 and 65535", 400);
    auto &s = m_settings;

    if (const auto *hotkey = objectMember(request, "hotkey")) {
        // The parser is also given the current hotkey. If it returns nothing, the hotkey stays and
        // the hold threshold below is still applied on its own.
        if (auto config = parseHotkey(*hotkey, s.hotkeyConfig()))
            s.setHotkeyConfig(std::move(*config));
        if (const auto threshold = integerMember(*hotkey, "holdThresholdMs"))
            s.setHoldThresholdMs(*threshold);
    }
    if (const auto *audio = objectMember(request, "audio")) {
        // Goes through `toFloatThreshold` because the request carries a double and the setting is
        // a float.
        if (const auto threshold = numberMember(*audio, "vadThreshold"))
            s.setVadThreshold(toFloatThreshold(*threshold));
        if (const auto mute = boolMember(*audio, "muteSystemAudio"))
            s.setMuteSystemAudio(*mute);
    }
    if (const auto *inference = objectMember(request, "inference")) {
        // Declared without const, as the other string members are, because moving from a const
        // value would silently copy it.
        if (auto language = stringMember(*inference, "language"))
            s.setLanguage(std::move(*language));
    }
    if (const auto *text = objectMember(request, "text")) {
        // The replacement switch and its rule text are independent, so either can be sent alone.
        // The text is stored without the check that `validateSettings` offers.
        if (const auto *replacements = objectMember(*text, "replacements")) {
            if (const auto enabled = boolMember(*replacements, "enabled"))
                s.setTextReplacementEnabled(*enabled);
            if (auto dsl = stringMember(*replacements, "dsl"))
                s.setTextReplacementDSL(std::move(*dsl));
        }
        if (const auto value = boolMember(*text, "hotwordCorrectionEnabled"))
            s.setHotwordCorrectionEnabled(*value);
        if (const auto value = boolMember(*text, "disableHotwordsInComposeMode"))
            s.setDisableHotwordsInComposeMode(*value);
        if (const auto value = boolMember(*text, "itnEnabled"))
            s.setITNEnabled(*value);
    }
    if (const auto *ui = objectMember(request, "ui")) {
        if (const auto value = boolMember(*ui, "showHUD"))
            s.setShowHUD(*value);
        if (const auto value = boolMember(*ui, "playSound"))
            s.setPlaySound(*value);
        if (const auto value = boolMember(*ui, "streamingSubtitleHUDEnabled"))
            s.setStreamingSubtitleHUDEnabled(*value);
    }
    if (const auto *system = objectMember(request, "system")) {
        if (const auto value = boolMember(*system, "launchAtLogin"))
            s.setLaunchAtLogin(*value);
        if (const auto *controlServer = objectMember(*system, "controlServer")) {
            if (const auto enabled = boolMember(*controlServer, "enabled"))
                s.setControlServerEnabled(*enabled);
            // `hasOutOfRangePort` has already looked at this member before any setter ran, so the
            // range is not tested again here.
            if (const auto port = integerMember(*controlServer, "port"))
                s.setControlServerPort(*port);
        }
        if (auto url = stringMember(*system, "modelDownloadBaseURL"))
            s.setModelDownloadBaseURL(std::move(*url));
    }
    if (const auto *diagnostics = objectMember(request, "diagnostics")) {
        if (const auto value = boolMember(*diagnostics, "debugTraceEnabled"))
            s.setDebugTraceEnabled(*value);
        if (auto email = stringMember(*diagnostics, "reportEmail"))
            s.setReportEmail(std::move(*email));
    }
    // The answer does not repeat the settings; a client that wants the resulting values has to
    // read them again.
    return ControlResponse::ok();
}

ControlResponse ControlRouter::getAISettings() const
{
    return ControlResponse::json({{"transcribeProviderId", uuidOrNull(m_settings.transcribeProviderId())},
                                  {"rewriteProviderId", uuidOrNull(m_settings.rewriteProviderId())},
                                  {"chatProviderId", uuidOrNull(m_settings.chatProviderId())}});
}

// The three selections are independent: {"chatProviderId": null} clears the chat provider and
// leaves the other two alone.
ControlResponse ControlRouter::updateAISettings(const Body &body)
{
    const auto request = parseJsonObject(body);
    if (!request)
        return invalidBody();
    // The condition tests the outer optional, whether the key was sent. `*id` is the inner one,
    // and passing it empty clears the selection.
    if (auto id = providerSelection(*request, "transcribeProviderId"))
        m_settings.setTranscribeProviderId(*id);
    if (auto id = providerSelection(*request, "rewriteProviderId"))
        m_settings.setRewriteProviderId(*id);
    if (auto id = providerSelection(*request, "chatProviderId"))
        m_settings.setChatProviderId(*id);
    return ControlResponse::ok();
}

// A flat view of settings that the tree also holds, not a second set of values.
// "muteWhileListening" is the setting the tree calls "muteSystemAudio", and the hotkey comes
// without its hold threshold.
ControlResponse ControlRouter::getGeneralSettings() const
{
    const auto &s = m_settings;
    return ControlResponse::json({
        {"showHUD", s.showHUD()},
        {"playSound", s.playSound()},
        {"muteWhileListening", s.muteSystemAudio()},
        {"streamingSubtitleHUDEnabled", s.streamingSubtitleHUDEnabled()},
        {"debugTraceEnabled", s.debugTraceEnabled()},
        {"reportEmail", s.reportEmail()},
        {"launchAtLogin", s.launchAtLogin()},
        {"hotwordCorrectionEnabled", s.hotwordCorrectionEnabled()},
        {"disableHotwordsInComposeMode", s.disableHotwordsInComposeMode()},
        {"hotkey", hotkeyResponse(false)},
    });
}

// The flat counterpart of `updateSettings`, with the same rule that absent members stay unchanged.
// It handles no port, so after the body is parsed nothing is refused.
ControlResponse ControlRouter::updateGeneralSettings(const Body &body)
{
    const auto parsed = parseJsonObject(body);
    if (!parsed)
        return invalidBody();
    const json &request = *parsed;
    auto &s = m_settings;
    if (const auto value = boolMember(request, "showHUD"))
        s.setShowHUD(*value);
    if (const auto value = boolMember(request, "playSound"))
        s.setPlaySound(*value);
    // Writes the same setting as "muteSystemAudio" under "audio" in the tree; a change made
    // through one view shows in the other.
    if (const auto value = boolMember(request, "muteWhileListening"))
        s.setMuteSystemAudio(*value);
    if (const auto value = boolMember(request, "streamingSubtitleHUDEnabled"))
        s.setStreamingSubtitleHUDEnabled(*value);
    if (const auto value = boolMember(request, "debugTraceEnabled"))
        s.setDebugTraceEnabled(*value);
    if (auto email = stringMember(request, "reportEmail"))
        s.setReportEmail(std::move(*email));
    if (const auto value = boolMember(request, "launchAtLogin"))
        s.setLaunchAtLogin(*value);
    if (const auto value = boolMember(request, "hotwordCorrectionEnabled"))
        s.setHotwordCorrectionEnabled(*value);
    if (const auto value = boolMember(request, "disableHotwordsInComposeMode"))
        s.setDisableHotwordsInComposeMode(*value);
    // Only the hotkey itself is taken; a "holdThresholdMs" sent here is not read, in line with the
    // view that leaves it out.
    if (const auto *hotkey = objectMember(request, "hotkey")) {
        if (auto config = parseHotkey(*hotkey, s.hotkeyConfig()))
            s.setHotkeyConfig(std::move(*config));
    }
    return ControlResponse::ok();
}

// A trial run that stores nothing. A missing text and faulty rules both give a 400 with "valid"
// false and an "errors" list of the same form, so clients need only one way to read it.
ControlResponse ControlRouter::validateSettings(const Body &body) const
{
    const auto request = parseJsonObject(body);
    if (!request)
        return invalidBody();
    const auto dsl = textReplacementDSL(*request);
    if (!dsl)
        return ControlResponse::json(
            {{"valid", false},
             {"errors", json::array({json::object(
                            {{"line", 0}, {"message", "Missing text replacement DSL (expected 'text.replacements.dsl')."}})})}},
            400);
    // The engine is built from the submitted text and lives only for this call; its error list
    // decides the answer. Valid text gives just "valid": true, with no "errors" key.
    const domain::TextReplacementEngine engine(*dsl);
    if (engine.errors().empty())
        return ControlResponse::json({{"valid", true}});
    // All errors are passed on, each with its line, so a client can show them together.
    json errors = json::array();
    for (const auto &error : engine.errors())
        errors.push_back({{"line", error.line}, {"message", error.message}});
    return ControlResponse::json({{"valid", false}, {"errors", std::move(errors)}}, 400);
}

} // namespace quillo::control
