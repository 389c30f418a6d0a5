#pragma once
// The compose modes and the selected one. The two built-in modes come first
// and can be neither changed nor removed; the user's modes follow in the order
// they were added. The user's modes are kept under "composeModes" (compact
// JSON bytes) and the selection under "selectedComposeModeId" (upper-case
// UUID text) in the user defaults, read once when the store is made. One store
// per process, made by the application with its user defaults; main thread
// only. Signals tell of a change of the list or of the selection.
#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/ComposeMode.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::rewrite {

namespace ComposeModeKeys {
inline constexpr std::string_view composeModes = "composeModes";
inline constexpr std::string_view selectedComposeModeId = "selectedComposeModeId";
} // namespace ComposeModeKeys

class ComposeModeStore : public QObject {
    Q_OBJECT

public:
    // Loads the user's modes and the selection from `defaults`, which must
    // outlive the store. Nothing is written while loading, except that a
    // stored selection that names a mode is written back in upper case.
    explicit ComposeModeStore(settings::UserDefaults &defaults, QObject *parent = nullptr);

    const std::vector<ComposeMode> &modes() const { return m_modes; }
    const Uuid &selectedModeID() const { return m_selectedModeID; }

    // Tells observers only when the list differs; saves nothing.
    void setModes(std::vector<ComposeMode> modes);
    // Always writes the selection; tells observers only when it changed.
    void setSelectedModeID(const Uuid &id);

    // The first mode with the selected id, else the built-in rewrite mode.
    const ComposeMode &selectedMode() const;

    // Selects the mode with `id`; an unknown id changes and writes nothing.
    void selectMode(const Uuid &id);
    // Appends a user mode with a fresh id and the texts as given, then saves.
    void addMode(std::string name, std::string systemPrompt, std::string colorHex);
    // Changes the first user mode with `id` (name, then prompt, then colour,
    // each change told), then saves; nothing happens for an unknown id or a
    // built-in mode.
    void updateMode(const Uuid &id, std::string name, std::string systemPrompt, std::string colorHex);
    // Removes every user mode with `id`; a deleted or otherwise named
    // selection of `id` moves to the rewrite mode; always saves.
    void deleteMode(const Uuid &id);

    // The stored form of the user's modes (built-in ones left out).
    static std::string encodeCustomModes(const std::vector<ComposeMode> &modes);
    // The modes in a stored value; nothing when any element is malformed.
    static std::optional<std::vector<ComposeMode>> decodeModes(std::string_view bytes);

Q_SIGNALS:
    void modesChanged();
    void selectedModeIDChanged();

private:
    void loadFromDefaults();
    void saveCustomModes();

    settings::UserDefaults &m_defaults;
    std::vector<ComposeMode> m_modes;
    Uuid m_selectedModeID;
};

} // namespace quillo::rewrite
