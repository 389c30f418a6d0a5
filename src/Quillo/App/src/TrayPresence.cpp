/*
 * Keeps whether the tray is shown and signals only real changes.
 */
#include "quillo/shell/TrayPresence.h"

namespace quillo::shell {

void TrayPresence::setTrayShown(bool shown)
{
    if (m_trayShown == shown)
        return;
    m_trayShown = shown;
    Q_EMIT trayShownChanged();
}

} // namespace quillo::shell
