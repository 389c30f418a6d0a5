// The hotkey recorder card on a real X display: clicks through Qt's input
// path, keys and buttons sent to its window as the X server would deliver
// them (with their keysyms and X state), and the 1.5 s return to idle on the
// manual clock. Every wait is for a state or for the card to settle, with a
// generous bound. Screenshots of each state go to build/screenshots.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "quillo/testing/ViewTestSupport.h"
#include "quillo/async/ManualClock.h"
#include "quillo/interaction/HotkeyRecorderModel.h"
#include "quillo/interaction/InteractionQmlTypes.h"

using namespace quillo;
using namespace quillo::interaction;
using namespace std::chrono_literals;
using quillo::testing::views::findItem;
using quillo::testing::views::hasDisplay;
using quillo::testing::views::pumpUntil;
using quillo::testing::views::saveScreenshot;
using Kind = settings::HotkeyConfig::TriggerKind;

namespace {

// A key as X delivers it: Qt's key, the X keycode, the keysym, the X state
// before the event and the text it types.
struct XKey {
    Qt::Key key;
    quint32 keycode;
    quint32 keysym;
    QString text;
};
// The X numbers are not the stored ones. Right Super has keycode 134 and keysym 0xffec here, and
// is expected back as code 54 with flag 0x100000.
const XKey kSuperL{Qt::Key_Super_L, 133, 0xffeb, {}};
const XKey kSuperR{Qt::Key_Super_R, 134, 0xffec, {}};
const XKey kControlR{Qt::Key_Control, 105, 0xffe4, {}};
const XKey kAltR{Qt::Key_Alt, 108, 0xffea, {}};
const XKey kCapsLock{Qt::Key_CapsLock, 66, 0xffe5, {}};
const XKey kEscape{Qt::Key_Escape, 9, 0xff1b, {}};
const XKey kF5{Qt::Key_F5, 71, 0xffc2, {}};
const XKey kLetterA{Qt::Key_A, 38, 0x61, QStringLiteral("a")};
// Types no text, so its refusal label has to come from the keycode: "Key 113".
const XKey kLeftArrow{Qt::Key_Left, 113, 0xff51, {}};
// Set in the state before a Caps Lock press, it means the lock was on, so that press switches it
// off.
constexpr quint32 kX11LockMask = 0x2;

// The sink holds the focus beside the recorder, so a key that the recorder does not consume raises
// presses. That makes leaks out of a recording visible to the tests.
const char *kHarness = R"(
import QtQuick
import Quillo.Interaction

Window {
    width: 420
    height: 280
    color: "#1c1c1e"
    visible: true

    // Counts the keys the window's items receive.
    Item {
        objectName: "keySink"
        property int presses: 0
        focus: true
        Keys.onPressed: presses += 1
    }

    HotkeyRecorder {
        objectName: "recorder"
        x: 20
        y: 20
        width: 380
    }
}
)";

// Loads the harness into a real window for each test and drives the recorder through it. Tests
// read the outcome from the model's state and from the recorder's config property. Real time
// passes only while waiting for frames and states; the return to idle runs on the manual clock, so
// a slow screenshot cannot trigger it.
class HotkeyRecorderViewTest : public ::testing::Test {
protected:
    async::ManualClock clock;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Both raw pointers refer to objects found inside the window's tree. They must not be used
    // once TearDown has reset the window.
    QQuickItem *recorder = nullptr;
    HotkeyRecorderModel *model = nullptr;

    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies can
        // use window, recorder and model without null checks. TearDown still runs and copes with
        // empty pointers.
        if (!hasDisplay())
            GTEST_SKIP() << "no X server";
        // Has to come before the component is built, because the harness imports the module by
        // name.
        registerInteractionQmlTypes();
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(engine.get());
        component.setData(kHarness, QUrl());
        // The cast gives null both when creation fails and when the root is not a window; the next
        // assertion then prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        recorder = findItem(window.get(), QStringLiteral("recorder"));
        ASSERT_TRUE(recorder);
        model = recorder->findChild<HotkeyRecorderModel *>(QStringLiteral("hotkeyRecorderModel"));
        ASSERT_TRUE(model);
        // Set before the first recording, so that the revert timer is started on this clock and
        // the tests decide when it fires.
        model->setClock(clock);
        window->requestActivate();
        // An unexposed window renders no frames, and settle() would then wait for a swap that does
        // not come.
        ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 10000ms));
        ASSERT_TRUE(settle());
    }
    void TearDown() override
    {
        // The window goes first because objects created from QML must not outlive their engine.
        window.reset();
        engine.reset();
    }

    HotkeyConfigValue config() const { return recorder->property("config").value<HotkeyConfigValue>(); }
    void setConfig(settings::HotkeyConfig value)
    {
        // The property is set by name through the meta-object system, so the plain config is
        // wrapped in the value type that config() reads back.
        recorder->setProperty("config", QVariant::fromValue(HotkeyConfigValue(std::move(value))));
    }
    // Waits for a rendered frame (positioners lay out, and so start the height
    // spring, only when a frame is prepared), then until nothing animates, twice.
    bool settle()
    {
        // The second round catches an animation that starts only with the layout of the first
        // frame. In the worst case a call takes 2 × (5 s + 15 s) = 40 s before it gives up.
        for (int round = 0; round < 2; ++round) {
            // The spy exists before update() is called, so the frame this asks for cannot be
            // missed.
            QSignalSpy frames(window.get(), &QQuickWindow::frameSwapped);
            window->update();
            if (!pumpUntil([&] { return frames.count() > 0; }, 5000ms) ||
                !pumpUntil([&] { return !recorder->property("isAnimating").toBool(); }, 15000ms))
                return false;
        }
        return true;
    }
    void shoot(const char *name)
    {
        // A fatal failure here leaves only this helper; the calling test is marked as failed but
        // goes on. Tests also rely on this wait when they check isShown() right after a
        // screenshot.
        ASSERT_TRUE(settle()) << name;
        EXPECT_TRUE(saveScreenshot(window.get(), QString::fromLatin1(name))) << name;
    }
    QString text(const char *objectName) const
    {
        auto *item = findItem(window.get(), QString::fromLatin1(objectName));
        // The marker keeps a missing item apart from an item whose text is empty, and it shows up
        // readably in a failed comparison.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    bool isShown(const char *objectName) const
    {
        auto *item = findItem(window.get(), QString::fromLatin1(objectName));
        // An item that has faded out can still count as visible to Qt, so the opacity is checked
        // too; above one half counts as shown.
        return item && item->isVisible() && item->opacity() > 0.5;
    }

    void clickCard()
    {
        auto *target = findItem(window.get(), QStringLiteral("hotkeyRecorderClickTarget"));
        ASSERT_TRUE(target);
        // The point is 12 px below the top edge and not at half height, so it does not depend on
        // how tall the card currently is. It is mapped to the scene because the click is given in
        // window coordinates.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, 12));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void startRecording()
    {
        clickCard();
        // Waits for the state and not just for the click, since keys sent before recording begins
        // would not be judged.
        ASSERT_TRUE(pumpUntil([&] { return model->state() == HotkeyRecorderModel::Recording; }, 5000ms));
    }
    void sendKey(QEvent::Type type, const XKey &key, quint32 xState = 0)
    {
        // Keycode, keysym and X state travel in the event's native fields. The Qt modifiers stay
        // empty, so a verdict that depends on Caps Lock has to come from the X state.
        QKeyEvent event(type, key.key, Qt::NoModifier, key.keycode, key.keysym, xState, key.text);
        // sendEvent delivers synchronously, so callers can check the state on the next line and
        // the event can live on the stack.
        QCoreApplication::sendEvent(window.get(), &event);
    }
    void press(const XKey &key, quint32 xState = 0) { sendKey(QEvent::KeyPress, key, xState); }
    void release(const XKey &key, quint32 xState = 0) { sendKey(QEvent::KeyRelease, key, xState); }
    void pressButton(Qt::MouseButton button)
    {
        const QPointF at(40, 40);
        // Only the press is sent, with the button also listed among those held down. The position
        // lies 20 px in from the recorder's top left corner.
        QMouseEvent event(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
    }
};

TEST_F(HotkeyRecorderViewTest, LeftSuperIsRefusedAndRightSuperAcceptedThenIdleAfterTheRevert)
{
    // The string form of the signal is needed because the pointer's static type, QQuickItem, does
    // not declare configChanged.
    QSignalSpy configWrites(recorder, SIGNAL(configChanged()));
    EXPECT_EQ(text("hotkeyRecorderKeyName"), QStringLiteral("Right ⌘"));
    shoot("hotkey-recorder-idle");

    startRecording();
    EXPECT_TRUE(model->isListening());
    shoot("hotkey-recorder-recording");
    EXPECT_TRUE(isShown("hotkeyRecorderRecordingContent"));
    EXPECT_FALSE(isShown("hotkeyRecorderIdleContent"));

    press(kSuperL);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Error);
    EXPECT_EQ(model->errorKey(), QStringLiteral("Left ⌘"));
    EXPECT_TRUE(model->isListening()) << "listening goes on after a refusal";
    EXPECT_EQ(findItem(window.get(), QStringLiteral("hotkeyRecorderRefusal"))->property("message").toString(),
              QStringLiteral("\"Left ⌘\" cannot be used — try a modifier, F-key, or mouse button"));
    shoot("hotkey-recorder-error");
    EXPECT_TRUE(isShown("hotkeyRecorderRefusal"));
    release(kSuperL);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Error) << "the release changes nothing";

    press(kSuperR);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Changed);
    EXPECT_FALSE(model->isListening());
    // The default already reads "Right ⌘", and recording that same key still counts as one write.
    EXPECT_EQ(configWrites.count(), 1);
    EXPECT_EQ(config().config(), (settings::HotkeyConfig{Kind::modifier, 54, 0x100000, "Right ⌘"}));
    EXPECT_EQ(config().config(), config().config().normalized());
    shoot("hotkey-recorder-changed");

    // Checks both sides of the limit: one millisecond before the delay the state is still Changed,
    // and at the exact delay it is Idle.
    clock.advance(HotkeyRecorderModel::kChangedRevertDelay - 1ms);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Changed);
    clock.advance(1ms);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Idle);
    // The return to idle changes only the card's state and must not write the config a second
    // time.
    EXPECT_EQ(configWrites.count(), 1);
    shoot("hotkey-recorder-idle-after-revert");
}

TEST_F(HotkeyRecorderViewTest, MiddleButtonIsRecordedAsThreeAndClicksAreNot)
{
    startRecording();
    pressButton(Qt::LeftButton);
    pressButton(Qt::RightButton);
    // Left and right clicks are ignored, not refused: the state stays Recording and does not
    // become Error.
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Recording);
    pressButton(Qt::MiddleButton);
    ASSERT_EQ(model->state(), HotkeyRecorderModel::Changed);
    // The middle button is number 2 counted from zero and is stored as 3.
    EXPECT_EQ(config().config(), (settings::HotkeyConfig{Kind::mouseButton, 3, {}, "Mouse 3"}));
    EXPECT_EQ(text("hotkeyRecorderKeyName"), QStringLiteral("Mouse 3"));
}

TEST_F(HotkeyRecorderViewTest, BackButtonIsRecordedAsFour)
{
    startRecording();
    pressButton(Qt::BackButton);
    // The button after the middle one: 3 counted from zero, stored as 4.
    EXPECT_EQ(config().config(), (settings::HotkeyConfig{Kind::mouseButton, 4, {}, "Mouse 4"}));
}

TEST_F(HotkeyRecorderViewTest, EscKeepsTheOldValue)
{
    // Set before the spy is created, so this write is not part of the count of zero below.
    setConfig({Kind::fKey, 96, {}, "F5"});
    QSignalSpy configWrites(recorder, SIGNAL(configChanged()));
    startRecording();
    press(kLetterA);
    ASSERT_EQ(model->state(), HotkeyRecorderModel::Error);
    EXPECT_EQ(model->errorKey(), QStringLiteral("A"));
    // Esc is pressed in the Error state here, so cancelling has to work after a refusal as well as
    // straight from Recording.
    press(kEscape);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Idle);
    EXPECT_FALSE(model->isListening());
    EXPECT_EQ(configWrites.count(), 0);
    EXPECT_EQ(config().config(), (settings::HotkeyConfig{Kind::fKey, 96, {}, "F5"}));
}

struct KeyCase {
    const char *name;
    XKey key;
    quint32 xState;
    HotkeyRecorderModel::State state;
    QString label;              // error label, or the accepted name
    settings::HotkeyConfig accepted;
};

TEST_F(HotkeyRecorderViewTest, KeysAreJudgedByTheirKeysyms)
{
    // The two Caps Lock rows send the same key and differ only in the X state. With the lock bit
    // set the press turns the lock off, which is ignored, so the card stays in Recording. F5 shows
    // the translation by keysym: keycode 71 is stored as 96.
    const KeyCase table[] = {
        {"right_control", kControlR, 0, HotkeyRecorderModel::Changed, {}, {Kind::modifier, 62, 0x40000, "Right ⌃"}},
        {"right_option", kAltR, 0, HotkeyRecorderModel::Error, QStringLiteral("Right ⌥"), {}},
        {"function_key", kF5, 0, HotkeyRecorderModel::Changed, {}, {Kind::fKey, 96, {}, "F5"}},
        {"caps_lock_on", kCapsLock, 0, HotkeyRecorderModel::Changed, {}, {Kind::capsLock, 57, 0x10000, "Caps Lock"}},
        {"caps_lock_off", kCapsLock, kX11LockMask, HotkeyRecorderModel::Recording, {}, {}},
        {"key_without_characters", kLeftArrow, 0, HotkeyRecorderModel::Error, QStringLiteral("Key 113"), {}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        // A row can end in Changed, Error or Recording; this ends that recording, so that the next
        // row does not start from its leftovers.
        model->viewDisappeared();
        startRecording();
        press(c.key, c.xState);
        ASSERT_EQ(model->state(), c.state);
        if (c.state == HotkeyRecorderModel::Error) {
            EXPECT_EQ(model->errorKey(), c.label);
        }
        if (c.state == HotkeyRecorderModel::Changed) {
            EXPECT_EQ(config().config(), c.accepted);
        }
    }
}

TEST_F(HotkeyRecorderViewTest, KeysThatReachTheWindowWhileRecordingAreConsumed)
{
    auto *sink = findItem(window.get(), QStringLiteral("keySink"));
    // Without active focus the sink would count no keys at all, and the zero below would prove
    // nothing.
    ASSERT_TRUE(sink && sink->hasActiveFocus());
    startRecording();
    press(kLetterA);
    press(kEscape);
    // The Esc that ends the recording is consumed too, not just the refused letter.
    EXPECT_EQ(sink->property("presses").toInt(), 0);
    // Idle again: the window's items get their keys back.
    press(kLetterA);
    EXPECT_EQ(sink->property("presses").toInt(), 1);
}

TEST_F(HotkeyRecorderViewTest, ClickDuringChangedStartsAgainAndTheOldRevertStaysAway)
{
    startRecording();
    press(kF5);
    ASSERT_EQ(model->state(), HotkeyRecorderModel::Changed);
    ASSERT_TRUE(settle());
    // 1000 ms of the 1500 ms have passed when the new recording starts. The further 2000 ms run
    // past the moment at which the old revert was due.
    clock.advance(1000ms);
    startRecording();
    clock.advance(2000ms);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Recording);
    // The old timer must be cancelled, not left to fire and be ignored.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(HotkeyRecorderViewTest, HidingTheCardStopsListening)
{
    startRecording();
    recorder->setVisible(false);
    // Checked with no wait in between: hiding has to stop the listening at once, or keys meant for
    // something else could still be recorded.
    EXPECT_FALSE(model->isListening());
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Idle);
    recorder->setVisible(true);
    press(kF5);
    EXPECT_EQ(model->state(), HotkeyRecorderModel::Idle) << "keys after hiding are not recorded";
}

TEST_F(HotkeyRecorderViewTest, FnWarningShowsUnderTheKey)
{
    setConfig({Kind::fnGlobe, 63, 0x800000, "Fn"});
    recorder->setProperty("fnConflictWarning", QStringLiteral("Fn/Globe key is assigned to a system action. "
                                                              "Set 'Press 🌐 key to' to 'Do Nothing' to avoid "
                                                              "conflicts."));
    EXPECT_TRUE(isShown("hotkeyRecorderFnWarning"));
    shoot("hotkey-recorder-fn-warning");
    recorder->setProperty("fnConflictWarning", QString());
    // Asks for isVisible() and not for low opacity, so with an empty warning the item must be gone
    // and not merely faded.
    EXPECT_FALSE(findItem(window.get(), QStringLiteral("hotkeyRecorderFnWarning"))->isVisible());
}

} // namespace
