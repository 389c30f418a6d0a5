/*
 * Hands out a single function-local static, created on first use.
 */
#include "PostProcessing/DiagnosticsSinks.h"

namespace quillo::app {

DisabledMetricsSink &DisabledMetricsSink::shared()
{
    static DisabledMetricsSink sink;
    return sink;
}

} // namespace quillo::app
