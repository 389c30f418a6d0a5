#pragma once
// Synthesised keyboard input for the insertion: the paste shortcut, modifier
// releases and typing of text. Modifier keys are named by the virtual key
// codes the settings use: 56 Shift (left), 55 Command (left), 54 Command
// (right); on X11 Command is Super. Implementations: XTestKeySynthesizer and
// FakeKeySynthesizer (tests). Main thread only.
#include <string_view>

namespace quillo::platform {

enum class PasteShortcut {
    standard, // Ctrl+V
    terminal, // Ctrl+Shift+V, which terminals take for paste
};

class KeySynthesizer {
public:
    static constexpr int kShiftKey = 56;
    static constexpr int kCommandKey = 55;
    static constexpr int kRightCommandKey = 54;

    virtual ~KeySynthesizer() = default;

    // Whether events can be made and posted at all (a display with XTest).
    virtual bool hasEventSource() = 0;
    virtual bool isKeyDown(int virtualKey) = 0;
    virtual bool postKeyUp(int virtualKey) = 0;
    // Posts the presses and releases of the shortcut; whether all were posted.
    virtual bool postPaste(PasteShortcut shortcut) = 0;
    // Types the UTF-16 units of one chunk, which holds whole characters only;
    // whether every event was posted.
    virtual bool typeText(std::u16string_view units) = 0;
    // Gives back the key codes typing borrowed for characters the keymap
    // lacks; called once the typed keys have had time to arrive.
    virtual void clearSpareCodes() {}
};

} // namespace quillo::platform
