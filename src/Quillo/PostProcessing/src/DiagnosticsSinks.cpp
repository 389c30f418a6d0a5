/*
 * Hands out one shared no-op sink, a static built on first call.
 */
#include "quillo/postprocessing/DiagnosticsSinks.h"

namespace quillo::postprocessing {

DisabledMetricsSink &DisabledMetricsSink::shared()
{
    static DisabledMetricsSink sink;
    return sink;
}

} // namespace quillo::postprocessing
