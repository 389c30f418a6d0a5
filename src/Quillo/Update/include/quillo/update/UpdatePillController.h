#pragma once
// The floating update pill under the tray icon: follows the update state's
// phase, showing the panel in the visible phases and hiding it otherwise.
// Main thread only.
#include <QObject>

namespace quillo::update {

class UpdateState;

class UpdatePillController : public QObject {
    Q_OBJECT
public:
    explicit UpdatePillController(UpdateState &state, QObject *parent = nullptr);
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
};

} // namespace quillo::update
