#pragma once
// The update pill's controller over a real update state and a manual clock,
// counting the actions its buttons run.
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "quillo/async/ManualClock.h"
#include "quillo/update/UpdatePillController.h"
#include "quillo/update/UpdateState.h"

namespace quillo::update::pilltest {

class PillFixture : public ::testing::Test {
protected:
    void SetUp() override { makeController(); }

    void makeController()
    {
        UpdatePillActions actions{
            .install = [this] { ++installs; },
            .dismiss = [this] { ++dismissals; },
            .retry = [this] { ++retries; },
        };
        controller = std::make_unique<UpdatePillController>(state, std::move(actions), clock);
        controller->setTrayIconGeometry([this] { return trayGeometry; });
        controller->startObserving();
        handle();
    }

    // Runs the controller's queued handling of the phase.
    void handle() { QCoreApplication::sendPostedEvents(controller.get(), QEvent::MetaCall); }

    // Sets the phase and lets the controller handle it.
    void enter(UpdatePhase phase)
    {
        state.setPhase(std::move(phase));
        handle();
    }

    async::ManualClock clock;
    UpdateState state;
    QRect trayGeometry;
    int installs = 0;
    int dismissals = 0;
    int retries = 0;
    std::unique_ptr<UpdatePillController> controller;
};

} // namespace quillo::update::pilltest
