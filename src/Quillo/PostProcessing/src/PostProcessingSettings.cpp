/*
 * Gathers the current settings into one pipeline config, and gives the in-memory settings their
 * replacement engine through a cache.
 */
#include "quillo/postprocessing/PostProcessingSettings.h"

namespace quillo::postprocessing {

// The reference is not const because makeTextReplacementEngine() may change the settings object,
// as the in-memory version does through its cache.
PostProcessingPipelineConfig makePostProcessingConfig(PostProcessingSettings &settings)
{
    PostProcessingPipelineConfig config;
    config.itnInstallState = settings.itnInstallState();
    config.itnEnabled = settings.itnEnabled();
    config.textReplacementEnabled = settings.textReplacementEnabled();
    config.textReplacementDSL = settings.textReplacementDSL();
    config.textReplacementEngine = settings.makeTextReplacementEngine();
    config.debugTraceEnabled = settings.debugTraceEnabled();
    return config;
}

std::shared_ptr<const domain::TextReplacementEngine> InMemoryPostProcessingSettings::makeTextReplacementEngine()
{
    return m_engineCache.engine(m_textReplacementEnabled, m_textReplacementDSL);
}

} // namespace quillo::postprocessing
