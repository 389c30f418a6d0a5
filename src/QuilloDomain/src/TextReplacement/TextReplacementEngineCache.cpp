/*
 * Keeps one engine with the key it was built for and shares it until an enabled call brings a
 * different key.
 */
#include "quillo/domain/TextReplacement/TextReplacementEngineCache.h"

#include "quillo/domain/PostProcessing/PostProcessingPlan.h"

namespace quillo::domain {

std::shared_ptr<const TextReplacementEngine> TextReplacementEngineCache::engine(bool enabled, std::string_view dsl)
{
    if (!enabled)
        return nullptr;
    std::string key = PostProcessingTextReplacementPlanner::cacheKey(enabled, dsl);
    if (m_engine && m_key == key)
        return m_engine;
    m_engine = std::make_shared<const TextReplacementEngine>(dsl);
    // Stored after construction, so a throwing constructor leaves the old engine and key matched.
    m_key = std::move(key);
    return m_engine;
}

} // namespace quillo::domain
