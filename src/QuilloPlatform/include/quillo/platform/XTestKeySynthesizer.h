#pragma once
// Key synthesis through the XTest extension on a display connection of its
// own (DISPLAY). XTest carries key codes, not text, so typing follows the
// active keymap read through XKB: a character the keymap produces is typed
// with its own key and the level's modifiers, and only the characters it
// lacks go on spare key codes mapped to them (TypingPlan decides). Modifier
// keys still held are released before any typing or paste, so they do not
// change the keys. The paste chord uses the key that types "v" in the active
// layout. Spare codes are emptied by clearSpareCodes() and when this object
// goes. Main thread only.
#include <memory>

#include "quillo/platform/KeySynthesizer.h"

namespace quillo::platform {

class XTestKeySynthesizer final : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer &) = delete;
    XTestKeySynthesizer &operator=(const XTestKeySynthesizer &) = delete;

    bool hasEventSource() override;
    bool isKeyDown(int virtualKey) override;
    bool postKeyUp(int virtualKey) override;
    bool postPaste(PasteShortcut shortcut) override;
    bool typeText(std::u16string_view units) override;
    void clearSpareCodes() override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace quillo::platform
