#pragma once
// Importing a list of terms into the hotword document: every import lands in
// the one import group (found by its fixed identifier, whatever its name now
// is), whose entries it replaces; other groups are never touched. Pure; any
// thread.
#include <string>
#include <string_view>
#include <vector>

#include "quillo/domain/Hotword/HotwordDocument.h"

namespace quillo::control {

// The text to import: the string member "text" of a JSON object body, else the
// body as sent.
std::string hotwordImportText(std::string_view body);

// The document with the import group's entries replaced by one new enabled
// entry per term (fresh identifiers, no pinyin) and the group enabled. Without
// an import group, a new one is appended under the next free "Imported" name.
domain::HotwordDocument withImportedTerms(domain::HotwordDocument document, const std::vector<std::string> &terms);

// The import group of a document, or null.
const domain::HotwordGroup *importGroup(const domain::HotwordDocument &document);

} // namespace quillo::control
