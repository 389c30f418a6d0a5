/*
 * Decides which keys, modifiers and mouse buttons may serve as a hotkey. The judge functions keep
 * no state: they map one input to a verdict, and accepted inputs pass through acceptConfig, which
 * builds a normalized configuration. A refusal carries just a short label, which refusalMessage
 * later wraps in a full sentence.
 */
#include "quillo/interaction/HotkeyRecorderRules.h"

namespace quillo::interaction {
namespace {

using Kind = settings::HotkeyConfig::TriggerKind;
namespace flags = settings::EventFlags;
namespace codes = settings::KeyCodes;

constexpr std::int64_t kEscape = 53;
constexpr std::int64_t kRightControl = 62;
constexpr std::int64_t kLeftOption = 58;

bool has(std::uint64_t mask, std::uint64_t bit) { return (mask & bit) != 0; }

bool isFunctionKeyCode(std::int64_t keyCode)
{
    // functionKeyNumber is taken to give back its argument for other keys, so a differing result
    // marks a function key. The range test comes first because the cast would wrap: 65536 would
    // become 0.
    return keyCode >= 0 && keyCode <= 0xFFFF &&
           settings::functionKeyNumber(static_cast<std::uint16_t>(keyCode)) != static_cast<int>(keyCode);
}

RecorderVerdict acceptConfig(Kind kind, std::int64_t keyCode, std::optional<std::uint64_t> flag, std::string name)
{
    return RecorderVerdict::accept(
        settings::HotkeyConfig{kind, static_cast<std::uint16_t>(keyCode), flag, std::move(name)}.normalized());
}

} // namespace

RecorderVerdict judgeFlagsChanged(std::int64_t keyCode, std::uint64_t eventFlags)
{
    // The changed key alone selects this branch; its flag tells a press from a release.
    if (keyCode == codes::fnGlobe)
        return has(eventFlags, flags::maskSecondaryFn)
                   ? acceptConfig(Kind::fnGlobe, codes::fnGlobe, flags::maskSecondaryFn, "Fn")
                   : RecorderVerdict::ignore();
    // From here the first flag found decides, in a fixed order. Right Control pressed with Shift
    // held is therefore accepted as Right ⌃ and the Shift test is not reached.
    if (has(eventFlags, flags::maskCommand))
        return keyCode == codes::rightCommand
                   ? acceptConfig(Kind::modifier, codes::rightCommand, flags::maskCommand, "Right ⌘")
                   : RecorderVerdict::refuse("Left ⌘");
    if (has(eventFlags, flags::maskControl))
        return keyCode == kRightControl ? acceptConfig(Kind::modifier, kRightControl, flags::maskControl, "Right ⌃")
                                        : RecorderVerdict::refuse("Left ⌃");
    // The lock flag stays set while other keys change, so the key code must match too. With Caps
    // Lock on, pressing Shift falls through to the Shift refusal.
    if (has(eventFlags, flags::maskAlphaShift) && keyCode == codes::capsLock)
        return acceptConfig(Kind::capsLock, codes::capsLock, flags::maskAlphaShift, "Caps Lock");
    if (has(eventFlags, flags::maskAlternate))
        return RecorderVerdict::refuse(keyCode == kLeftOption ? "Left ⌥" : "Right ⌥");
    if (has(eventFlags, flags::maskShift))
        return RecorderVerdict::refuse(keyCode == codes::leftShift ? "Left ⇧" : "Right ⇧");
    return RecorderVerdict::ignore();
}

RecorderVerdict judgeKeyDown(std::optional<std::int64_t> keyCode, const QString &characters, std::int64_t rawKeyCode)
{
    // An absent key code compares unequal to Escape and moves on to the refusals.
    if (keyCode == kEscape)
        return RecorderVerdict::cancel();
    if (keyCode && isFunctionKeyCode(*keyCode))
        return acceptConfig(Kind::fKey, *keyCode, std::nullopt,
                            "F" + std::to_string(settings::functionKeyNumber(static_cast<std::uint16_t>(*keyCode))));
    if (characters.isEmpty())
        return RecorderVerdict::refuse("Key " + std::to_string(rawKeyCode));
    return RecorderVerdict::refuse(characters.toUpper().toStdString());
}

RecorderVerdict judgeMouseButton(std::int64_t buttonNumber)
{
    if (buttonNumber == 0 || buttonNumber == 1)
        return RecorderVerdict::ignore();
    // The stored number is one-based: the middle button arrives as 2 and becomes "Mouse 3".
    const std::int64_t number = buttonNumber + 1;
    return acceptConfig(Kind::mouseButton, number, std::nullopt, "Mouse " + std::to_string(number));
}

std::string refusalMessage(std::string_view label)
{
    return "\"" + std::string(label) + "\" cannot be used — try a modifier, F-key, or mouse button";
}

} // namespace quillo::interaction
