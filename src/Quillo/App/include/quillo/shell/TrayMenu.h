#pragma once
// The tray icon's menu over the update state: its items follow the update
// phase (rebuilt whenever the phase changes) and each command comes out as a
// signal. Main thread only; the update state must outlive it.
#include <QMenu>
#include <QObject>

#include <memory>

namespace quillo::update {
class UpdateState;
}

namespace quillo::shell {

class TrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TrayMenu(update::UpdateState &state, QObject *parent = nullptr);
    ~TrayMenu() override;

    QMenu &menu() { return *m_menu; }

Q_SIGNALS:
    void openMainWindowRequested();
    void installUpdateRequested();
    void quitRequested();

private:
    void rebuild();

    update::UpdateState &m_state;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace quillo::shell
