#pragma once
// Turns each InteractionHUDIntent into the matching call on the HUD. Holds the
// HUD, which must outlive it. Main thread only; intents apply at once, in the
// order given.
#include "quillo/hud/HUDPresenting.h"
#include "quillo/hud/InteractionHUDIntent.h"

namespace quillo::hud {

class InteractionHUDCoordinator {
public:
    explicit InteractionHUDCoordinator(HUDPresenting &hud) : m_hud(hud) {}

    void present(const InteractionHUDIntent &intent);

private:
    void presentResult(const intent::Result &result);

    HUDPresenting &m_hud;
};

} // namespace quillo::hud
