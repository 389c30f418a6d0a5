#pragma once
// The settings the post-processing pipeline reads, behind a small interface
// until the settings store exists; the store will implement it with the same
// keys and defaults ("itnEnabled" false, "textReplacementEnabled" false,
// "textReplacementDSL" the default rules, "debugTraceEnabled" false; the ITN
// install state in memory only, starting unknown). Main thread only.
#include <memory>
#include <string>

#include "quillo/domain/TextReplacement/TextReplacementEngineCache.h"
#include "quillo/postprocessing/PostProcessingPipeline.h"

namespace quillo::postprocessing {

class PostProcessingSettings {
public:
    virtual ~PostProcessingSettings() = default;
    virtual domain::ITNInstallState itnInstallState() const = 0;
    virtual bool itnEnabled() const = 0;
    virtual bool textReplacementEnabled() const = 0;
    virtual std::string textReplacementDSL() const = 0;
    // Nothing when replacement is off; otherwise the cached engine for the
    // current rule text.
    virtual std::shared_ptr<const domain::TextReplacementEngine> makeTextReplacementEngine() = 0;
    virtual bool debugTraceEnabled() const = 0;
};

// The snapshot a run takes just before it starts.
PostProcessingPipelineConfig makePostProcessingConfig(PostProcessingSettings &settings);

// Settings held in memory with the store's defaults: for tests, tools and the
// application until the persistent store lands.
class InMemoryPostProcessingSettings final : public PostProcessingSettings {
public:
    domain::ITNInstallState itnInstallState() const override { return m_itnInstallState; }
    bool itnEnabled() const override { return m_itnEnabled; }
    bool textReplacementEnabled() const override { return m_textReplacementEnabled; }
    std::string textReplacementDSL() const override { return m_textReplacementDSL; }
    std::shared_ptr<const domain::TextReplacementEngine> makeTextReplacementEngine() override;
    bool debugTraceEnabled() const override { return m_debugTraceEnabled; }

    void setITNInstallState(domain::ITNInstallState state) { m_itnInstallState = std::move(state); }
    void setITNEnabled(bool enabled) { m_itnEnabled = enabled; }
    void setTextReplacementEnabled(bool enabled) { m_textReplacementEnabled = enabled; }
    void setTextReplacementDSL(std::string dsl) { m_textReplacementDSL = std::move(dsl); }
    void setDebugTraceEnabled(bool enabled) { m_debugTraceEnabled = enabled; }

private:
    domain::ITNInstallState m_itnInstallState = domain::ITNInstallState::unknown();
    bool m_itnEnabled = false;
    bool m_textReplacementEnabled = false;
    std::string m_textReplacementDSL = domain::TextReplacementEngine::defaultPunctuationDSL();
    bool m_debugTraceEnabled = false;
    domain::TextReplacementEngineCache m_engineCache;
};

} // namespace quillo::postprocessing
