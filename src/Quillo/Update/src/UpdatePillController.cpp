/*
 * Keeps the pill's actions together with a reference to the update state, which is not owned here
 * and so must outlive the controller.
 */
#include "quillo/update/UpdatePillController.h"

#include "quillo/update/UpdateState.h"

namespace quillo::update {

UpdatePillController::UpdatePillController(UpdateState &state, UpdatePillActions actions, QObject *parent)
    : QObject(parent), m_state(state), m_actions(std::move(actions))
{
}

UpdatePillController::~UpdatePillController() = default;

void UpdatePillController::startObserving() {}

void UpdatePillController::ensurePanel() {}

void UpdatePillController::orderFront() {}

} // namespace quillo::update
