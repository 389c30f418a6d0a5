#pragma once
// The floating update pill under the tray icon: follows the update state's
// phase, showing the panel in the visible phases and removing it 0.35 s after
// the phase became hidden (time for the pill's exit animation), on the
// injected clock. The panel is a frameless, translucent window that never
// takes the focus, stays on top, shows on every workspace and takes clicks.
// Main thread only; the state and the clock must outlive the controller.
#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

#include "quillo/async/Clock.h"

class QQmlEngine;
class QQuickView;
class QQuickWindow;

namespace quillo::update {

class UpdateState;
class UpdatePillModel;

// What the pill's buttons do: the update manager's install, dismiss and retry.
struct UpdatePillActions {
    std::function<void()> install;
    std::function<void()> dismiss;
    std::function<void()> retry;
};

class UpdatePillController : public QObject {
    Q_OBJECT
public:
    // The panel's size.
    static constexpr int kPanelWidth = 400;
    static constexpr int kPanelHeight = 60;
    // From a hidden phase to the panel's removal.
    static constexpr async::Duration kRemovalDelay = std::chrono::milliseconds(350);
    // Between the bottom of the desktop's top bar and the panel.
    static constexpr int kGapBelowBar = 4;

    UpdatePillController(UpdateState &state, UpdatePillActions actions, QObject *parent = nullptr);
    UpdatePillController(UpdateState &state, UpdatePillActions actions, async::Clock &clock,
                         QObject *parent = nullptr);
    ~UpdatePillController() override;

    // Where the tray icon is on the screen, in global coordinates; an empty
    // rectangle while the tray reports none. Without it the pill is centred
    // on the screen.
    void setTrayIconGeometry(std::function<QRect()> trayIconGeometry);

    // Starts following the phase: each change is handled on a later turn of
    // the event loop, several quick changes as one.
    void startObserving();
    // Makes the panel if there is none yet.
    void ensurePanel();
    // Brings the panel to the front without activating the application; its
    // frame is kept.
    void orderFront();

    // The panel's window while it exists.
    QQuickWindow *panel() const;
    bool hasPendingRemoval() const { return m_removalTimer != async::kNoTimer; }
    // The frame the panel takes on the current screen and tray geometry; null
    // without any screen.
    QRect panelFrame() const;

private:
    void scheduleHandling();
    void handlePhase();
    void updatePanelFrame();
    void cancelRemoval();
    void startRemoval();
    void removeIfHidden();
    void teardownPanel();

    UpdateState &m_state;
    UpdatePillActions m_actions;
    async::Clock &m_clock;
    std::function<QRect()> m_trayIconGeometry;
    bool m_observing = false;
    bool m_handlingScheduled = false;
    async::TimerId m_removalTimer = async::kNoTimer;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<UpdatePillModel> m_model;
    std::unique_ptr<QQuickView> m_panel;
};

} // namespace quillo::update
