#include "quillo/update/UpdatePillController.h"

#include "quillo/update/UpdateState.h"

namespace quillo::update {

UpdatePillController::UpdatePillController(UpdateState &state, QObject *parent) : QObject(parent), m_state(state) {}

UpdatePillController::~UpdatePillController() = default;

void UpdatePillController::startObserving() {}

void UpdatePillController::ensurePanel() {}

void UpdatePillController::orderFront() {}

} // namespace quillo::update
