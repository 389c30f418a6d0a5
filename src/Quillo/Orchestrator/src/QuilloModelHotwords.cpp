// The hotwords a recogniser or the compose rewriter receives as context.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

// The compose switch is checked first and ends the call without reaching the store. Any other
// source goes on to the overload below, which applies the general switch.
QCoro::Task<std::vector<std::string>> QuilloModel::resolvedHotwords(core::TranscriptionPipelineContext::Source source)
{
    if (source == core::TranscriptionPipelineContext::Source::compose && m_settings.disableHotwordsInComposeMode())
        co_return std::vector<std::string>{};
    auto resolving = resolvedHotwords();
    co_return co_await resolving;
}

QCoro::Task<std::vector<std::string>> QuilloModel::resolvedHotwords()
{
    if (!m_settings.hotwordCorrectionEnabled())
        co_return std::vector<std::string>{};
    // Only a weak reference crosses the wait: the model may be gone when the load returns, so no
    // member is touched before the lock succeeds.
    auto weak = weakSelf();
    auto loading = m_hotwordStore.enabledTerms();
    auto terms = co_await loading;
    auto model = weak.lock();
    if (!model)
        co_return std::vector<std::string>{};
    // To the caller a failed load looks like having no hotwords; only the log tells them apart.
    if (!terms) {
        model->m_logger.log("Hotword: failed to load terms (" + terms.error().description() + ")");
        co_return std::vector<std::string>{};
    }
    std::vector<std::string> result = std::move(*terms);
    co_return result;
}

} // namespace quillo::orchestrator
