// Flows that answer neutrally for now: every press passes the preflight.
// Each moves to its own topic file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

} // namespace quillo::orchestrator
