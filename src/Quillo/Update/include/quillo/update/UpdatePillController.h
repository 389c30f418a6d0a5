#pragma once
// The floating update pill under the tray icon: follows the update state's
// phase, showing the panel in the visible phases and hiding it otherwise.
// Main thread only.
#include <QObject>

#include <functional>

namespace quillo::update {

class UpdateState;

// What the pill's buttons do: the update manager's install, dismiss and retry.
struct UpdatePillActions {
    std::function<void()> install;
    std::function<void()> dismiss;
    std::function<void()> retry;
};

class UpdatePillController : public QObject {
    Q_OBJECT
public:
    UpdatePillController(UpdateState &state, UpdatePillActions actions, QObject *parent = nullptr);
    ~UpdatePillController() override;

    // Starts following the phase.
    void startObserving();
    // Makes the panel if there is none yet.
    void ensurePanel();
    // Brings the panel to the front without activating the application; its
    // frame is kept.
    void orderFront();

private:
    UpdateState &m_state;
    UpdatePillActions m_actions;
};

} // namespace quillo::update
