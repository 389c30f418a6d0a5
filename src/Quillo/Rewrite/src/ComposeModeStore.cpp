/*
 * Keeps the list of compose modes and the selected one, and mirrors both into user defaults.
 * Built-in modes come from code and only custom ones are stored, so loading joins the two lists.
 * Edits work on a copy that goes through setModes, which signals a real change but does not save;
 * the editing methods call saveCustomModes afterwards. The selection is written by
 * setSelectedModeID itself.
 */
#include "quillo/rewrite/ComposeModeStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillo::rewrite {
namespace {

using nlohmann::json;

// Demands all five fields with the right types and a parsable id; anything else gives nullopt,
// which makes decodeModes reject the whole list.
std::optional<ComposeMode> decodeMode(const json &element)
{
    if (!element.is_object())
        return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<std::string> {
        const auto it = element.find(key);
        if (it == element.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto id = text("id");
    const auto name = text("name");
    const auto prompt = text("systemPrompt");
    const auto colour = text("colorHex");
    const auto builtin = element.find("isBuiltin");
    if (!id || !name || !prompt || !colour || builtin == element.end() || !builtin->is_boolean())
        return std::nullopt;
    const auto uuid = Uuid::parse(*id);
    if (!uuid)
        return std::nullopt;
    return ComposeMode{*uuid, *name, *prompt, *colour, builtin->get<bool>()};
}

} // namespace

// Starts with the built-in modes and the rewrite mode selected, so the store is usable even when
// the defaults hold nothing readable.
ComposeModeStore::ComposeModeStore(settings::UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_modes(ComposeMode::builtins()), m_selectedModeID(ComposeMode::rewrite().id)
{
    loadFromDefaults();
}

// An equal list is ignored, so observers hear only of real changes.
void ComposeModeStore::setModes(std::vector<ComposeMode> modes)
{
    if (modes == m_modes)
        return;
    m_modes = std::move(modes);
    Q_EMIT modesChanged();
}

void ComposeModeStore::setSelectedModeID(const Uuid &id)
{
    const bool changed = id != m_selectedModeID;
    m_selectedModeID = id;
    // Written even when the selection is unchanged. After a load that ignored an unknown stored
    // id, choosing the default mode again still replaces that id in the defaults.
    m_defaults.setString(ComposeModeKeys::selectedComposeModeId, id.toString());
    if (changed)
        Q_EMIT selectedModeIDChanged();
}

// Falls back to the rewrite mode when the selected id is not in the list. A reference to a list
// entry is good only until setModes replaces the list.
const ComposeMode &ComposeModeStore::selectedMode() const
{
    const auto it = std::find_if(m_modes.begin(), m_modes.end(),
                                 [&](const ComposeMode &mode) { return mode.id == m_selectedModeID; });
    return it != m_modes.end() ? *it : ComposeMode::rewrite();
}

// Ignores unknown ids, whereas setSelectedModeID takes whatever it is given.
void ComposeModeStore::selectMode(const Uuid &id)
{
    const bool known =
        std::any_of(m_modes.begin(), m_modes.end(), [&](const ComposeMode &mode) { return mode.id == id; });
    if (known)
        setSelectedModeID(id);
}

void ComposeModeStore::addMode(std::string name, std::string systemPrompt, std::string colorHex)
{
    auto modes = m_modes;
    modes.push_back(ComposeMode{Uuid::random(), std::move(name), std::move(systemPrompt), std::move(colorHex), false});
    setModes(std::move(modes));
    saveCustomModes();
}

void ComposeModeStore::updateMode(const Uuid &id, std::string name, std::string systemPrompt, std::string colorHex)
{
    // Built-in modes are skipped, so an edit aimed at one changes nothing and saves nothing.
    const auto it = std::find_if(m_modes.begin(), m_modes.end(),
                                 [&](const ComposeMode &mode) { return mode.id == id && !mode.isBuiltin; });
    if (it == m_modes.end())
        return;
    // An index is kept because setModes replaces the vector that the iterator points into. If only
    // the colour differs, the first two setModes calls find equal lists and just one signal goes
    // out.
    const auto index = static_cast<std::size_t>(it - m_modes.begin());
    // Three changes, each told to observers, as the page edits them one by one.
    auto modes = m_modes;
    modes[index].name = std::move(name);
    setModes(modes);
    modes[index].systemPrompt = std::move(systemPrompt);
    setModes(modes);
    modes[index].colorHex = std::move(colorHex);
    setModes(std::move(modes));
    saveCustomModes();
}

void ComposeModeStore::deleteMode(const Uuid &id)
{
    auto modes = m_modes;
    std::erase_if(modes, [&](const ComposeMode &mode) { return mode.id == id && !mode.isBuiltin; });
    setModes(std::move(modes));
    // Runs after the list has changed, so observers of modesChanged may still see the deleted id;
    // selectedMode then already answers with the rewrite mode.
    if (m_selectedModeID == id)
        setSelectedModeID(ComposeMode::rewrite().id);
    saveCustomModes();
}

std::string ComposeModeStore::encodeCustomModes(const std::vector<ComposeMode> &modes)
{
    json array = json::array();
    for (const ComposeMode &mode : modes) {
        // Storing built-in modes would make them appear twice after the next load, which adds them
        // from code.
        if (mode.isBuiltin)
            continue;
        array.push_back(json{{"id", mode.id.toString()},
                             {"name", mode.name},
                             {"systemPrompt", mode.systemPrompt},
                             {"colorHex", mode.colorHex},
                             {"isBuiltin", false}});
    }
    // Texts that are not UTF-8 are written with replacement characters rather
    // than failing the save.
    return array.dump(-1, ' ', false, json::error_handler_t::replace);
}

// All or nothing: one bad element gives nullopt, while an empty array gives an empty list.
std::optional<std::vector<ComposeMode>> ComposeModeStore::decodeModes(std::string_view bytes)
{
    const json root = json::parse(bytes, nullptr, false);
    if (root.is_discarded() || !root.is_array())
        return std::nullopt;
    std::vector<ComposeMode> modes;
    for (const json &element : root) {
        auto mode = decodeMode(element);
        if (!mode)
            return std::nullopt;
        modes.push_back(std::move(*mode));
    }
    return modes;
}

void ComposeModeStore::loadFromDefaults()
{
    std::vector<ComposeMode> custom;
    if (const auto stored = m_defaults.data(ComposeModeKeys::composeModes)) {
        if (auto decoded = decodeModes(*stored))
            custom = std::move(*decoded);
    }
    auto modes = ComposeMode::builtins();
    modes.insert(modes.end(), custom.begin(), custom.end());
    // Has to come before the selection is restored, because the check below looks the stored id up
    // in m_modes and it may belong to a custom mode.
    setModes(std::move(modes));

    const auto selected = m_defaults.string(ComposeModeKeys::selectedComposeModeId);
    if (!selected)
        return;
    const auto id = Uuid::parse(*selected);
    if (!id)
        return;
    const bool known =
        std::any_of(m_modes.begin(), m_modes.end(), [&](const ComposeMode &mode) { return mode.id == *id; });
    if (known)
        setSelectedModeID(*id);
}

void ComposeModeStore::saveCustomModes()
{
    m_defaults.setData(ComposeModeKeys::composeModes, encodeCustomModes(m_modes));
}

} // namespace quillo::rewrite
