#pragma once
// A panel controller on the recording window system and a manual clock, with
// one 1440 x 900 screen whose bottom 25 points are a dock.
#include <gtest/gtest.h>

#include <chrono>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/hud/fakes/FakeHUDWindowSystem.h"
#include "quillo/hud/HUDPanelController.h"

namespace quillo::hud::testing {

using namespace std::chrono_literals;
using Phase = DynamicIslandPhase;
using Kind = Phase::Kind;

inline const HUDScreen kMainScreen{"main", QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)};
inline const HUDScreen kRightScreen{"right", QRectF(1440, 0, 1920, 1080), QRectF(1440, 30, 1920, 1050)};

template <class Controller = HUDPanelController>
class HUDFixture : public ::testing::Test {
protected:
    HUDFixture()
    {
        windows.setScreens({kMainScreen});
        windows.setMouseLocation({100, 100});
    }

    // Runs the phase handler and anything else posted.
    void settle() { async::drainEvents(); }
    void advance(async::Duration by) { clock.advance(by); }

    FakePanelRecord &panel() { return *windows.lastPanel(); }
    QRectF frame() { return panel().frame(); }
    QRectF placed(const Phase &phase, const HUDScreen &screen = kMainScreen)
    {
        return placePanel(screen.visibleFrame, hud.panelSize(phase), VerticalPlacement::bottom(24));
    }

    async::ManualClock clock;
    FakeHUDWindowSystem windows;
    Controller hud{windows, clock};
};

} // namespace quillo::hud::testing
