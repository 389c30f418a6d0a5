#pragma once
// A listener whose events the test hands in, for tests of the tap's decisions
// and reports and of what holds a tap. start() succeeds unless told to fail.
#include <string>

#include "quillo/platform/ModifierHoldEventTap.h"

namespace quillo::platform::fakes {

class FakeModifierHoldEventTap final : public ModifierHoldEventTap {
public:
    using ModifierHoldEventTap::ModifierHoldEventTap;
    ~FakeModifierHoldEventTap() override { stop(); }

    bool failStart = false;
    int starts = 0;
    int stops = 0;

    void start() override
    {
        stop();
        ++starts;
        if (failStart)
            markFailed("Told to fail.");
        else
            markStarted();
    }
    void stop() override
    {
        ++stops;
        markStopped();
    }
    // Passes one event in, as the source would while running.
    void send(const TapEvent &event)
    {
        if (isRunning())
            handleEvent(event);
    }
};

} // namespace quillo::platform::fakes
