#pragma once
// Key synthesis through the XTest extension on a display connection of its
// own (DISPLAY). XTest carries key codes, not text: every character is typed
// through a spare key code (one the keyboard map leaves empty) that is mapped
// to the character's keysym first. Spare codes are taken in turn, so a code
// is mapped anew only long after its key event, once the receiving client has
// read the map it was typed with; the mappings are cleared when this object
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

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace quillo::platform
