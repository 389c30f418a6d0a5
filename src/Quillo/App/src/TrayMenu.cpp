/*
 * Turns the current update phase into a tray menu and its clicks into signals. Each phaseChanged
 * empties the one QMenu and refills it from trayMenuItems(). Whoever listens to the signals does
 * the work; nothing is opened, installed or quit here.
 */
#include "quillo/shell/TrayMenu.h"

#include <QAction>

#include "quillo/shell/TrayMenuItems.h"
#include "quillo/update/UpdateState.h"

namespace quillo::shell {

TrayMenu::TrayMenu(update::UpdateState &state, QObject *parent)
    : QObject(parent), m_state(state), m_menu(std::make_unique<QMenu>())
{
    connect(&m_state, &update::UpdateState::phaseChanged, this, &TrayMenu::rebuild);
    // phaseChanged tells only of later changes, so the first fill is made by hand.
    rebuild();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::rebuild()
{
    // Deletes the actions the menu owns and their connections with them, so old entries cannot
    // fire.
    m_menu->clear();
    for (const TrayMenuItem &item : trayMenuItems(m_state.phase())) {
        if (item.action == TrayMenuAction::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(QString::fromStdString(item.title));
        switch (item.action) {
        case TrayMenuAction::openMainWindow:
            connect(action, &QAction::triggered, this, &TrayMenu::openMainWindowRequested);
            break;
        case TrayMenuAction::installUpdate:
            connect(action, &QAction::triggered, this, &TrayMenu::installUpdateRequested);
            break;
        case TrayMenuAction::quit:
            connect(action, &QAction::triggered, this, &TrayMenu::quitRequested);
            break;
        case TrayMenuAction::separator:
            break;
        }
    }
}

} // namespace quillo::shell
