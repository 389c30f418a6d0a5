#pragma once
// Key synthesis recorded in memory, for tests: the events in order, keys held
// down, failures on demand, and hooks that let a test play the receiving
// application (a typed chunk or a paste arriving in a fake field).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "quillo/platform/KeySynthesizer.h"

namespace quillo::platform::fakes {

class FakeKeySynthesizer final : public KeySynthesizer {
public:
    bool eventSource = true;
    bool eventsFail = false;
    std::set<int> keysDown;
    std::vector<std::string> events; // "up 54", "paste standard", "type <n units>"
    std::vector<std::u16string> typedChunks;
    std::function<void(std::u16string_view)> onType;
    std::function<void(PasteShortcut)> onPaste;
    int spareCodeClears = 0;

    bool hasEventSource() override { return eventSource; }
    bool isKeyDown(int virtualKey) override { return keysDown.count(virtualKey) > 0; }
    bool postKeyUp(int virtualKey) override
    {
        events.push_back("up " + std::to_string(virtualKey));
        keysDown.erase(virtualKey);
        return !eventsFail;
    }
    bool postPaste(PasteShortcut shortcut) override
    {
        if (eventsFail)
            return false;
        events.push_back(shortcut == PasteShortcut::terminal ? "paste terminal" : "paste standard");
        if (onPaste)
            onPaste(shortcut);
        return true;
    }
    bool typeText(std::u16string_view units) override
    {
        if (eventsFail)
            return false;
        events.push_back("type " + std::to_string(units.size()));
        typedChunks.emplace_back(units);
        if (onType)
            onType(units);
        return true;
    }
    void clearSpareCodes() override { ++spareCodeClears; }
};

} // namespace quillo::platform::fakes
