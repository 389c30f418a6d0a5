/*
 * Takes the text out of an import request and puts the imported terms into one group of the
 * hotword document, recognised by a fixed id.
 */
#include "quillo/control/HotwordImport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "quillo/domain/Hotword/HotwordTermUtilities.h"

namespace quillo::control {

namespace Terms = domain::HotwordTermUtilities;

std::string hotwordImportText(std::string_view body)
{
    // With exceptions off, bad JSON gives a discarded value that is not an object, so the body is
    // used as plain text. The same happens to an object without a string "text".
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        const auto text = parsed.find("text");
        if (text != parsed.end() && text->is_string())
            return text->get<std::string>();
    }
    return std::string(body);
}

domain::HotwordDocument withImportedTerms(domain::HotwordDocument document, const std::vector<std::string> &terms)
{
    std::vector<domain::HotwordEntry> entries;
    entries.reserve(terms.size());
    for (const auto &term : terms)
        entries.push_back({Uuid::random(), term, std::nullopt, true});

    const Uuid groupID = Terms::importedGroupID();
    const auto group = std::find_if(document.groups.begin(), document.groups.end(),
                                    [&](const domain::HotwordGroup &candidate) { return candidate.id == groupID; });
    // A repeated import replaces the earlier terms instead of adding to them, and turns the group
    // on again if it was off. Its name stays.
    if (group != document.groups.end()) {
        group->entries = std::move(entries);
        group->enabled = true;
    } else {
        document.groups.push_back({groupID, Terms::nextImportedGroupName(document.groups), std::move(entries), true});
    }
    return document;
}

// The pointer leads into `document` and holds only while its groups are unchanged; null means
// there is no import group.
const domain::HotwordGroup *importGroup(const domain::HotwordDocument &document)
{
    const Uuid groupID = Terms::importedGroupID();
    for (const auto &group : document.groups)
        if (group.id == groupID)
            return &group;
    return nullptr;
}

} // namespace quillo::control
