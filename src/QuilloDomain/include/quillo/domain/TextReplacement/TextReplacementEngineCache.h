#pragma once
// The settings store's cache of the parsed replacement rules: a dictation only
// applies rules; the rule text is parsed again only when the switch or the
// text changed. One owner (the settings store, main thread); not thread-safe.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/domain/TextReplacement/TextReplacementEngine.h"

namespace quillo::domain {

class TextReplacementEngineCache {
public:
    // Nothing when replacement is off; otherwise the engine for `dsl`, parsed
    // once per key "enabled:true|dsl:" + dsl.
    std::shared_ptr<const TextReplacementEngine> engine(bool enabled, std::string_view dsl);

private:
    std::optional<std::string> m_key;
    std::shared_ptr<const TextReplacementEngine> m_engine;
};

} // namespace quillo::domain
