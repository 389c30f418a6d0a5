#pragma once
// The hotkey recorder's state and listening, for its card (HotkeyRecorder.qml,
// which owns one). A click starts recording; while recording the model watches
// the key, modifier and mouse events of the card's own window (the only events
// it may see: those sent to Quillo while it is active) and consumes them,
// judges each with the recorder rules, and on an accepted input stops,
// announces the normalised setting once and shows "changed" for 1.5 s on its
// clock. A refused input shows the key's label and goes on listening; Esc
// stops without a change. Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <set>

#include "quillo/async/Clock.h"
#include "quillo/interaction/HotkeyConfigValue.h"
#include "quillo/interaction/HotkeyRecorderRules.h"

class QKeyEvent;
class QMouseEvent;

namespace quillo::interaction {

class HotkeyRecorderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // The refused key's label in the error state, else empty.
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY stateChanged)
    // The refusal banner's text in the error state, else empty.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    // Whether the window's events are being watched.
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    // The window whose events stand for the application's; set by the card.
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    enum State { Idle, Recording, Changed, Error };
    Q_ENUM(State)

    static constexpr std::chrono::milliseconds kChangedRevertDelay{1500};

    explicit HotkeyRecorderModel(QObject *parent = nullptr);
    ~HotkeyRecorderModel() override;

    // The clock of the return from "changed" to "idle" (the system clock
    // until set). Must outlive the model.
    void setClock(async::Clock &clock);

    State state() const { return m_state; }
    QString errorKey() const { return m_errorKey; }
    QString errorMessage() const;
    bool isListening() const { return m_window && m_isListening; }
    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);

    // A click on the card: starts recording from "idle" or "changed"
    // (dropping the pending return to "idle"); does nothing while recording.
    Q_INVOKABLE void click();
    // The card left the screen: stops listening and shows "idle" again.
    Q_INVOKABLE void viewDisappeared();

Q_SIGNALS:
    void stateChanged();
    void isListeningChanged();
    void windowChanged();
    // Once per accepted input, with the normalised setting.
    void configAccepted(quillo::interaction::HotkeyConfigValue config);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startRecording();
    void stopRecording();
    void installMonitors();
    void apply(const RecorderVerdict &verdict);
    void acceptKey(const settings::HotkeyConfig &config);
    void rejectKey(const std::string &label);
    void setState(State state, QString errorKey = {});
    void cancelRevert();
    bool handleKey(const QKeyEvent &event, bool press);
    bool handleMouseButton(const QMouseEvent &event);

    async::Clock *m_clock;
    QPointer<QWindow> m_window;
    State m_state = Idle;
    QString m_errorKey;
    bool m_isListening = false;
    async::TimerId m_changedRevertTimer = async::kNoTimer;
    // Modifier keys (by keysym) that went down while listening.
    std::set<std::uint32_t> m_heldModifiers;
};

} // namespace quillo::interaction
