/*
 * Turns events of a watched window into one chosen hotkey. A click starts recording and puts an
 * event filter on the window; the filter translates key and mouse events into key codes, flags or
 * button numbers and hands them to the judge functions. Their verdict goes through apply, which
 * accepts, refuses, cancels or ignores. Acceptance and cancelling end the listening, while a
 * refusal shows an error and keeps listening. m_isListening and m_window together decide where the
 * filter sits, so every change to either must move the filter too.
 */
#include "quillo/interaction/HotkeyRecorderModel.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

#include "quillo/platform/X11KeyMap.h"

namespace quillo::interaction {
namespace {

// The X11 state bit of a locked Caps Lock, as key events carry it.
constexpr quint32 kX11LockMask = 0x2;

// The characters a key types, for a refusal's label. A key typed with Control
// held yields a control character; its label is then the key's own character.
QString keyCharacters(const QKeyEvent &event)
{
    const QString text = event.text();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); }))
        return text;
    const int key = event.key();
    // Qt's special keys start at Key_Escape (0x01000000), so the range leaves out named keys as
    // well as space. Control+A types U+0001, fails the test above and gets "A" from its key value
    // 0x41.
    if (key > 0x20 && key < Qt::Key_Escape)
        return QString(QChar(static_cast<char16_t>(key)));
    return {};
}

// Zero-based, as the stored settings count buttons: 2 middle, 3 back, 4
// forward, then the extra buttons.
std::optional<std::int64_t> buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::BackButton: return 3;
    case Qt::ForwardButton: return 4;
    default: break;
    }
    // Qt::ExtraButton3 onwards are successive bits.
    const auto bits = static_cast<unsigned>(button);
    // NoButton (0) ends here: it has no number.
    if (bits < static_cast<unsigned>(Qt::ExtraButton3))
        return std::nullopt;
    std::int64_t number = 5;
    // One doubling per extra button: ExtraButton3 skips the loop and stays 5, ExtraButton4 passes
    // once and gives 6.
    for (unsigned bit = static_cast<unsigned>(Qt::ExtraButton3); bit < bits; bit <<= 1)
        ++number;
    return number;
}

} // namespace

HotkeyRecorderModel::HotkeyRecorderModel(QObject *parent) : QObject(parent), m_clock(&async::SystemClock::shared()) {}

HotkeyRecorderModel::~HotkeyRecorderModel()
{
    // The timer callback holds a bare this, so it must be gone before the object is.
    cancelRevert();
    stopRecording();
}

void HotkeyRecorderModel::setClock(async::Clock &clock)
{
    // A timer id belongs to the clock that issued it, so it has to be cancelled before the clock
    // is swapped.
    cancelRevert();
    m_clock = &clock;
}

QString HotkeyRecorderModel::errorMessage() const
{
    return m_state == Error ? QString::fromStdString(refusalMessage(m_errorKey.toStdString())) : QString();
}

void HotkeyRecorderModel::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    // The filter moves from the old window to the new one during a recording; outside one, the
    // window is just remembered and installMonitors adds the filter later.
    if (m_window && m_isListening)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_isListening)
        m_window->installEventFilter(this);
    Q_EMIT windowChanged();
    Q_EMIT isListeningChanged();
}

void HotkeyRecorderModel::click()
{
    // In the Recording and Error states the filter is already in place, so another click changes
    // nothing.
    if (m_state == Idle || m_state == Changed)
        startRecording();
}

void HotkeyRecorderModel::viewDisappeared()
{
    stopRecording();
    cancelRevert();
    setState(Idle);
}

void HotkeyRecorderModel::startRecording()
{
    // A timer left from an earlier acceptance would otherwise set the state to Idle in the middle
    // of the new recording.
    cancelRevert();
    setState(Recording);
    installMonitors();
}

void HotkeyRecorderModel::installMonitors()
{
    if (m_isListening)
        return;
    // Modifiers pressed before the recording began are not counted as held.
    m_heldModifiers.clear();
    m_isListening = true;
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT isListeningChanged();
}

void HotkeyRecorderModel::stopRecording()
{
    if (!m_isListening)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_isListening = false;
    m_heldModifiers.clear();
    Q_EMIT isListeningChanged();
}

void HotkeyRecorderModel::apply(const RecorderVerdict &verdict)
{
    switch (verdict.kind) {
    case RecorderVerdict::Kind::ignore: return;
    case RecorderVerdict::Kind::accept: acceptKey(verdict.accepted); return;
    case RecorderVerdict::Kind::refuse: rejectKey(verdict.label); return;
    case RecorderVerdict::Kind::cancel:
        stopRecording();
        setState(Idle);
        return;
    }
}

void HotkeyRecorderModel::acceptKey(const settings::HotkeyConfig &config)
{
    // Listening ends before the signal goes out, so a slot on configAccepted finds the recorder
    // already stopped.
    stopRecording();
    Q_EMIT configAccepted(HotkeyConfigValue(config.normalized()));
    setState(Changed);
    cancelRevert();
    m_changedRevertTimer = m_clock->schedule(kChangedRevertDelay, [this] {
        // The id is cleared first because the timer has fired and must not be cancelled later.
        m_changedRevertTimer = async::kNoTimer;
        setState(Idle);
    });
}

void HotkeyRecorderModel::rejectKey(const std::string &label) { setState(Error, QString::fromStdString(label)); }

void HotkeyRecorderModel::setState(State state, QString errorKey)
{
    // The key is compared along with the state, so refusing a second, different key updates the
    // message, while refusing the same one again emits nothing.
    if (m_state == state && m_errorKey == errorKey)
        return;
    m_state = state;
    m_errorKey = std::move(errorKey);
    Q_EMIT stateChanged();
}

void HotkeyRecorderModel::cancelRevert()
{
    if (m_changedRevertTimer != async::kNoTimer)
        m_clock->cancel(m_changedRevertTimer);
    m_changedRevertTimer = async::kNoTimer;
}

bool HotkeyRecorderModel::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true from here on consumes the event, so the window does not see it.
    if (watched != m_window || !m_isListening)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: return handleKey(static_cast<const QKeyEvent &>(*event), true);
    case QEvent::KeyRelease: return handleKey(static_cast<const QKeyEvent &>(*event), false);
    // Keeps shortcuts from acting on what the recorder takes.
    case QEvent::ShortcutOverride: return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: return handleMouseButton(static_cast<const QMouseEvent &>(*event));
    default: return QObject::eventFilter(watched, event);
    }
}

bool HotkeyRecorderModel::handleKey(const QKeyEvent &event, bool press)
{
    const auto binding = platform::x11BindingForKeysym(event.nativeVirtualKey());
    const std::uint64_t lock = (event.nativeModifiers() & kX11LockMask) ? settings::EventFlags::maskAlphaShift : 0;
    if (binding && binding->modifier != 0) {
        // The set holds keysyms, not flags: with both Shift keys down, releasing one leaves the
        // other's flag standing.
        if (press)
            m_heldModifiers.insert(binding->keysym);
        else
            m_heldModifiers.erase(binding->keysym);
        // Flags are rebuilt from the held set because an X11 key event carries the modifier state
        // from before the event.
        std::uint64_t flags = lock;
        for (const std::uint32_t keysym : m_heldModifiers)
            flags |= platform::x11BindingForKeysym(keysym)->modifier;
        // Pressing a lone Right Control yields its flag and is judged; releasing it yields no flag
        // for that key and is ignored.
        apply(judgeFlagsChanged(binding->keyCode, flags));
        return true;
    }
    if (binding && binding->keyCode == settings::KeyCodes::capsLock) {
        // A press switches Caps Lock over: the state the event carries is the
        // one before it.
        if (press)
            apply(judgeFlagsChanged(binding->keyCode, lock ? 0 : settings::EventFlags::maskAlphaShift));
        return true;
    }
    // Releases of ordinary keys pass on to the window, unlike those of modifiers and Caps Lock.
    if (!press)
        return false;
    apply(judgeKeyDown(binding ? std::optional(binding->keyCode) : std::nullopt, keyCharacters(event),
                       event.nativeScanCode()));
    return true;
}

bool HotkeyRecorderModel::handleMouseButton(const QMouseEvent &event)
{
    const auto number = buttonNumber(event.button());
    // Left and right clicks pass through, so the window's own controls keep working during a
    // recording.
    if (!number || *number < 2)
        return false;
    apply(judgeMouseButton(*number));
    return true;
}

} // namespace quillo::interaction
