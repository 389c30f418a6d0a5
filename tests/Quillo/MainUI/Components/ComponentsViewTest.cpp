// The main window's shared elements and controls on a real X display, driven
// by real mouse events: the toggles, the slider, the press scaling, the ghost
// buttons' hover, and the drop-down whose list opens in a window of its own
// below the control, past the window's edge, and closes on a pick, on a press
// elsewhere (which still operates what it hits), on a click on the control and
// when the control goes away. Writes screenshots of each state. Skips without
// a display.
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <memory>

#include "quillo/async/MainThread.h"
#include "quillo/mainui/components/ComponentTypes.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/ViewTestSupport.h"

#include "SceneBindings.h"

namespace quillo::mainui::components {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using dashboard::viewmodels::TranscribeSettingsViewModel;

// Maps the item's own rectangle through its position and transforms into window coordinates, so
// items at different nesting depths can be compared and the result can be fed to QTest's mouse
// calls.
QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
// Rounded to a whole pixel, because QTest takes integer points. The point is relative to the
// window that holds the item, so for rows of the open list the events must be sent to the list's
// window, not to the main view.
QPoint centreOf(const QQuickItem *item) { return sceneRect(item).center().toPoint(); }

// Compares all four channels, alpha included. One 8-bit step is 1/255, about 0.0039, so the
// tolerance of 0.003 absorbs rounding but still tells neighbouring 8-bit values apart.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 3e-3 && std::abs(a.greenF() - b.greenF()) < 3e-3 &&
           std::abs(a.blueF() - b.blueF()) < 3e-3 && std::abs(a.alphaF() - b.alphaF()) < 3e-3;
}

// Builds a fresh store, view model, engine and window for each test, so a language or flag written
// by one test does not reach the next. The tests act through real events on the view and then read
// the results from the bindings, the model or the items' properties.
class ComponentsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also bypasses the test body, but TearDown still runs, with view and engine
        // null.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerQmlTypes();
        settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
        model = std::make_unique<TranscribeSettingsViewModel>(*settings);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        // Must come before setSource, which creates the root object: the scene receives these two
        // objects as it is created. Both outlive the view, since they are members declared above
        // it.
        view->setInitialProperties({{QStringLiteral("bindings"), QVariant::fromValue<QObject *>(&bindings)},
                                    {QStringLiteral("settings"), QVariant::fromValue<QObject *>(model.get())}});
        view->setSource(QUrl::fromLocalFile(QStringLiteral(QUILLO_COMPONENTS_SCENE)));
        // Loading errors are reported without stopping, so each one is listed before the check of
        // the root object ends the test.
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        // Leaves space to the left and above for the 10-pixel margin that saveScreenArea adds
        // around the window.
        view->setPosition(60, 60);
        view->show();
        // Input and screenshots need a window that is really on screen, and positions are only
        // reliable once the opening animations have come to rest.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(settleAnimations(view.get()));
    }

    void TearDown() override
    {
        // The order matters: the view goes first, then the lists whose deletion is still pending,
        // and the engine last. Each reset also accepts the null pointers left by a skipped SetUp.
        view.reset();
        // Lists are deleted in a later turn; they use the engine until then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.reset();
    }

    QQuickItem *item(const char *name) { return findItem(view.get(), QString::fromLatin1(name)); }
    QQuickItem *dropdown() { return item("dashboardDropdown"); }
    // Reads the property afresh on each call, since the list's window comes and goes. The result
    // is null when no list is open and also when the control itself is gone, so a wait for null
    // covers both.
    QQuickWindow *panel()
    {
        QQuickItem *control = dropdown();
        return control ? control->property("panel").value<QQuickWindow *>() : nullptr;
    }
    bool isOpen() { return dropdown() && dropdown()->property("isOpen").toBool(); }

    // Clicks the control and waits until the list is ready for input. The click toggles, so call
    // this only while the list is closed. Failures are recorded with EXPECT because ASSERT cannot
    // be used in a function that returns a value; callers must check the result for null.
    QQuickWindow *openList()
    {
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(dropdown()));
        // Shown, and sized to its rows once they are laid out.
        EXPECT_TRUE(pumpUntil(
            [&] {
                // Exposure alone is not enough, as the window may still have the height of its
                // padding. An empty list is 12 high, so requiring more than 12 and a match with
                // the content's rounded-up height means the rows have been laid out. This makes
                // the helper unsuitable for a list without rows.
                auto *list = qobject_cast<QQuickView *>(panel());
                return list && list->isExposed() && list->rootObject() &&
                       list->height() == std::ceil(list->rootObject()->implicitHeight()) && list->height() > 12;
            },
            5000ms));
        QQuickWindow *list = panel();
        if (list) {
            EXPECT_TRUE(settleAnimations(list));
        }
        // The control animates in the main window while the list opens, its chevron turning to 180
        // degrees, so both windows have to settle.
        EXPECT_TRUE(settleAnimations(view.get()));
        return list;
    }

    // The screen around the window and the list, as the user sees them.
    void saveScreenArea(const QString &name)
    {
        // Starts from the view's area and grows to take in the list, which may reach outside it.
        // With no list open the view alone is used: placed at (60, 60), its picture starts at (50,
        // 50).
        QRect area = view->geometry();
        if (QQuickWindow *list = panel())
            area = area.united(list->geometry());
        area.adjust(-10, -10, 10, 10);
        // Window id 0 means the whole screen, which puts both windows into one picture; grabbing
        // the view would leave out the list.
        const QPixmap shot = view->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(shot.save(QStringLiteral(QUILLO_SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    // Stands first because providers and settings are built from it, and members are initialised
    // in declaration order and destroyed in reverse.
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    // The status callback gives a fixed answer, so the outcome does not depend on the machine that
    // runs the test.
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    std::unique_ptr<settings::SettingsStore> settings;
    std::unique_ptr<TranscribeSettingsViewModel> model;
    // Declared above the view, so it is still alive while the scene that points to it is being
    // destroyed.
    SceneBindings bindings;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

// --- toggles -----------------------------------------------------------------------

struct ToggleCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique in the table.
    const char *name;
    // Name of the item in the scene.
    const char *toggle;
    // Name of the flag on SceneBindings that this toggle shows and writes.
    const char *property;
    // Must match the flag's initial value in SceneBindings; the test checks it before clicking.
    bool before;
    // Equal to before for a disabled toggle, whose click must change nothing.
    bool after;
};

class ToggleClicks : public ComponentsView, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleClicks, AClickWritesTheCallersFlagOnlyWhileEnabled)
{
    const auto &c = GetParam();
    QQuickItem *toggle = item(c.toggle);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(bindings.property(c.property).toBool(), c.before);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(toggle));
    // For the disabled rows this holds from the start, so it is the checks after settling that
    // show the click had no late effect on the toggle.
    EXPECT_TRUE(pumpUntil([&] { return bindings.property(c.property).toBool() == c.after; }, 5000ms));
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_EQ(toggle->property("isOn").toBool(), c.after);
    // The knob rests 3 pt from the end it is aligned to.
    QQuickItem *knob = findItem(toggle, QStringLiteral("toggleKnob"));
    ASSERT_NE(knob, nullptr);
    // Switched on, the left edge of the 14-wide knob is at 36 - 14 - 3 = 19; switched off, it is
    // at 3.
    EXPECT_NEAR(knob->x(), c.after ? 36 - 14 - 3 : 3, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToggleClicks,
    ::testing::Values(ToggleCase{"enabled_on_turns_off", "toggleOn", "first", true, false},
                      ToggleCase{"enabled_off_turns_on", "toggleOff", "second", false, true},
                      ToggleCase{"disabled_on_ignores_the_click", "toggleDisabledOn", "third", true, true},
                      ToggleCase{"disabled_off_ignores_the_click", "toggleDisabledOff", "fourth", false, false}),
    [](const auto &row) { return std::string(row.param.name); });

// Needs no input: the initial flags true, false, true, false already put the four toggles into
// their four states.
TEST_F(ComponentsView, TogglesInTheirFourStates)
{
    const QColor green = QColor::fromRgbF(52 / 255.0f, 199 / 255.0f, 89 / 255.0f, 1);
    struct Look {
        const char *toggle;
        QColor track;
        double opacity;
    };
    // A disabled toggle is dimmed as a whole by an opacity of 0.75, on top of its track's own
    // alpha. The disabled "on" track therefore shows at 0.4 * 0.75 = 0.3, and the "off" one at 0.2
    // * 0.75 = 0.15.
    for (const Look &look : {Look{"toggleOn", green, 1.0}, Look{"toggleOff", QColor::fromRgbF(1, 1, 1, 0.2f), 1.0},
                             Look{"toggleDisabledOn", QColor::fromRgbF(52 / 255.0f, 199 / 255.0f, 89 / 255.0f, 0.4f),
                                  0.75},
                             Look{"toggleDisabledOff", QColor::fromRgbF(1, 1, 1, 0.2f), 0.75}}) {
        QQuickItem *toggle = item(look.toggle);
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(near(findItem(toggle, QStringLiteral("toggleTrack"))->property("color").value<QColor>(), look.track))
            << look.toggle;
        EXPECT_DOUBLE_EQ(toggle->opacity(), look.opacity) << look.toggle;
    }
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("components-overview")));
}

TEST_F(ComponentsView, ATurnFromElsewhereSpringsTheKnobAcross)
{
    QQuickItem *toggle = item("toggleOff");
    QQuickItem *knob = findItem(toggle, QStringLiteral("toggleKnob"));
    // Writes the flag from outside, without a click. The change signal carries it to the toggle,
    // which has to animate just as it would for a user's click.
    bindings.setProperty("second", true);
    EXPECT_TRUE(pumpUntil([&] { return toggle->property("isAnimating").toBool(); }, 5000ms));
    // Checked while the animation is running: a knob already at its end position of 19 would mean
    // that it jumped.
    EXPECT_LT(knob->x(), 19);
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_NEAR(knob->x(), 19, 0.01);
}

// --- slider -------------------------------------------------------------------------

TEST_F(ComponentsView, SliderClicksAndDragsWriteTheMappedValue)
{
    QQuickItem *slider = item("slider");
    const QRectF bar = sceneRect(slider);
    const int y = static_cast<int>(bar.center().y());
    // Turns an offset from the slider's left edge into a window point. Offsets below 0 or above
    // the width are allowed, which is how the drag goes past the ends.
    const auto at = [&](double x) { return QPoint(static_cast<int>(std::lround(bar.left() + x)), y); };

    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at(0));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -80);
    // The 200-wide bar spans -80 to -10, so an offset of 100 gives -80 + 70 * 0.5 = -45, and 150
    // gives -80 + 70 * 0.75 = -27.5.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, at(100));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -45);

    // A drag writes on every movement, and past an end keeps writing that bound.
    const int before = bindings.thresholdWrites();
    // The button stays down until the release below, so the moves in between count as one drag
    // even when they leave the bar.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, at(100));
    QTest::mouseMove(view.get(), at(150));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -27.5);
    QTest::mouseMove(view.get(), at(230));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -10);
    QTest::mouseMove(view.get(), at(250));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -10);
    QTest::mouseMove(view.get(), at(-15));
    EXPECT_DOUBLE_EQ(bindings.threshold(), -80);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, at(-15));
    // The four moves and at least one write from the press or the release make five. The move to
    // 250 repeats -10 and still counts, since setThreshold counts a write before comparing values.
    EXPECT_GE(bindings.thresholdWrites() - before, 5);
    EXPECT_DOUBLE_EQ(bindings.threshold(), -80);
}

TEST_F(ComponentsView, SliderFillFollowsTheValueAndAnEmptyRangeStaysEmpty)
{
    QQuickItem *fill = findItem(item("slider"), QStringLiteral("sliderFill"));
    QQuickItem *emptyFill = findItem(item("emptyRangeSlider"), QStringLiteral("sliderFill"));
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(emptyFill, nullptr);
    // The initial -42 lies 38 above the lower bound of -80 in a range of 70, so the fill is about
    // 108.57 of 200.
    EXPECT_NEAR(fill->width(), 200 * 38.0 / 70, 1e-6); // -42
    EXPECT_DOUBLE_EQ(emptyFill->width(), 0);
    bindings.setThreshold(-95); // below the range: empty, and not changed by the slider
    EXPECT_DOUBLE_EQ(fill->width(), 0);
    // Above the upper bound the fill stops at the full width, while the value itself must stay 5:
    // the slider limits what it draws and does not write the limited value back.
    bindings.setThreshold(5);
    EXPECT_DOUBLE_EQ(fill->width(), 200);
    EXPECT_DOUBLE_EQ(bindings.threshold(), 5);
    EXPECT_DOUBLE_EQ(emptyFill->width(), 0);

    // A drag on the empty-range slider still writes lower + (upper - lower) * t.
    const QRectF bar = sceneRect(item("emptyRangeSlider"));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(bar.left() + 50), static_cast<int>(bar.center().y())));
    // The value was 5 before the click, so this shows that the click wrote, although the fill
    // stays empty throughout.
    EXPECT_DOUBLE_EQ(bindings.threshold(), -27.5);
    EXPECT_DOUBLE_EQ(emptyFill->width(), 0);
    bindings.setThreshold(-42);
    ASSERT_TRUE(settleAnimations(view.get()));
}

// --- page elements ------------------------------------------------------------------

TEST_F(ComponentsView, PageHeadersKeepTheTitleLeadingAndTheBadgeTrailing)
{
    QQuickItem *header = item("headerWithBadge");
    QQuickItem *badge = findItem(header, QStringLiteral("activeBadge"));
    QQuickItem *title = findItem(header, QStringLiteral("pageHeaderTitleBlock"));
    ASSERT_NE(badge, nullptr);
    // All three are in window coordinates, because the badge and the title block lie inside the
    // header and their own x values would not be comparable with its edges.
    const QRectF h = sceneRect(header), b = sceneRect(badge), t = sceneRect(title);
    EXPECT_NEAR(t.left(), h.left(), 0.5);
    EXPECT_NEAR(b.right(), h.right(), 0.5);
    EXPECT_NEAR(b.center().y(), t.center().y(), 0.5);
    QQuickItem *plain = item("headerPlain");
    // Without a badge the trailing slot must take no width, or it would take space from the title.
    EXPECT_DOUBLE_EQ(findItem(plain, QStringLiteral("pageHeaderTrailing"))->implicitWidth(), 0);
}

TEST_F(ComponentsView, GhostButtonsFollowThePointer)
{
    QQuickItem *plain = item("ghostPlain");
    QQuickItem *tinted = item("ghostTinted");
    QQuickItem *plainLabel = findItem(plain, QStringLiteral("ghostTextButtonLabel"));
    QQuickItem *tintedLabel = findItem(tinted, QStringLiteral("ghostTextButtonLabel"));
    const QColor red = QColor::fromRgbF(1, 107 / 255.0f, 107 / 255.0f, 1);
    // The resting look is checked before the pointer moves, so that the later colours can be put
    // down to the hover.
    EXPECT_TRUE(near(plainLabel->property("color").value<QColor>(), QColor::fromRgbF(1, 1, 1, 0.25f)));
    EXPECT_FALSE(plainLabel->property("font").value<QFont>().underline());
    EXPECT_TRUE(near(tintedLabel->property("color").value<QColor>(), red));

    // Hover is driven by move events alone, with no button pressed. The colour is awaited rather
    // than read at once, as it may take time to arrive.
    QTest::mouseMove(view.get(), centreOf(plain));
    EXPECT_TRUE(pumpUntil(
        [&] { return near(plainLabel->property("color").value<QColor>(), QColor::fromRgbF(1, 1, 1, 0.5f)); }, 5000ms));
    EXPECT_TRUE(plainLabel->property("font").value<QFont>().underline());
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("components-ghost-hovered")));

    // One move serves two checks: the tinted button gains its hover look, alpha 0.8 with no
    // underline, and the plain one must fall back to 0.25 because the pointer has left it.
    QTest::mouseMove(view.get(), centreOf(tinted));
    EXPECT_TRUE(pumpUntil(
        [&] {
            return near(tintedLabel->property("color").value<QColor>(), QColor::fromRgbF(1, 107 / 255.0f, 107 / 255.0f, 0.8f));
        },
        5000ms));
    EXPECT_FALSE(tintedLabel->property("font").value<QFont>().underline());
    EXPECT_TRUE(pumpUntil(
        [&] { return near(plainLabel->property("color").value<QColor>(), QColor::fromRgbF(1, 1, 1, 0.25f)); }, 5000ms));
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("components-ghost-tinted-hovered")));

    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(plain));
    // Exactly one, which also shows that hovering over the buttons did not trigger them.
    EXPECT_EQ(bindings.property("clicks").toInt(), 1);
}

TEST_F(ComponentsView, APressedButtonShrinksAndSpringsBack)
{
    QQuickItem *button = item("scaleButton");
    QQuickItem *label = findItem(button, QStringLiteral("scalePressLabel"));
    // Press and release are sent separately so that the held state can settle and be measured.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(button));
    ASSERT_TRUE(settleAnimations(view.get()));
    // The scale is read from the label inside the button, which is the part that shrinks.
    EXPECT_NEAR(label->scale(), 0.96, 1e-3);
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("components-button-pressed")));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(button));
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_NEAR(label->scale(), 1.0, 1e-3);
}

// --- drop-down ----------------------------------------------------------------------

TEST_F(ComponentsView, TheListOpensBelowTheControlAndPastTheWindowEdge)
{
    // Set through the model, so the closed control must follow a change it did not make. The
    // expected icon is the pair of regional indicators J and P, which together form one flag.
    model->setSelectedLanguage(std::string("Japanese"));
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_EQ(findItem(dropdown(), QStringLiteral("dropdownIcon"))->property("text").toString(),
              QStringLiteral(u"\U0001F1EF\U0001F1F5"));
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("dropdown-closed")));

    QQuickWindow *list = openList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(isOpen());
    // The list is a window of its own with its geometry in screen coordinates, so the control has
    // to be mapped to the screen before the two can be compared.
    const QRectF control(dropdown()->mapToGlobal(QPointF(0, 0)), QSizeF(dropdown()->width(), dropdown()->height()));
    const QRect frame = list->geometry();
    EXPECT_EQ(frame.left(), std::lround(control.left()));
    EXPECT_EQ(frame.top(), std::lround(control.bottom() + 4));
    EXPECT_GE(frame.width(), std::ceil(control.width()));
    EXPECT_GT(frame.bottom(), view->geometry().bottom()) << "reaches past the window's edge";
    // The list must not take the keyboard focus, so that the main window stays active while the
    // list is open.
    EXPECT_EQ(list->flags() & Qt::WindowDoesNotAcceptFocus, Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(list->isActive());
    // Eight rows in order, the chosen one checked; as tall as the rows.
    const auto rows = findItems(list, QStringLiteral("dropdownOption"));
    ASSERT_EQ(rows.size(), 8);
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->property("isSelected").toBool(), i == 3) << i;
    // The last row's bottom edge plus 6 of padding gives the window's height. With the same 6
    // above the rows, this agrees with the 12 of an empty list.
    EXPECT_NEAR(list->height(), rows.last()->mapRectToScene(QRectF(0, 0, 1, rows.last()->height())).bottom() + 6, 1);
    EXPECT_NEAR(findItem(dropdown(), QStringLiteral("dropdownChevron"))->rotation(), 180, 0.5);

    // The move goes to the list's own window, as the row's centre is relative to that window.
    QTest::mouseMove(list, centreOf(rows[5]));
    EXPECT_TRUE(pumpUntil([&] { return rows[5]->property("isHovered").toBool(); }, 5000ms));
    EXPECT_TRUE(settleAnimations(list));
    EXPECT_TRUE(saveScreenshot(list, QStringLiteral("dropdown-list")));
    saveScreenArea(QStringLiteral("dropdown-open-on-screen"));
}

TEST_F(ComponentsView, ATextThatIsNoLabelShowsBareAndChecksNoRow)
{
    // The model accepts a text that matches no row. The control then shows it without an icon, and
    // no row may be marked as chosen.
    model->setSelectedLanguage(std::string("Klingon"));
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_FALSE(findItem(dropdown(), QStringLiteral("dropdownIcon"))->isVisible());
    EXPECT_EQ(findItem(dropdown(), QStringLiteral("dropdownLabel"))->property("text").toString(), QStringLiteral("Klingon"));
    QQuickWindow *list = openList();
    ASSERT_NE(list, nullptr);
    for (QQuickItem *row : findItems(list, QStringLiteral("dropdownOption")))
        EXPECT_FALSE(row->property("isSelected").toBool());
    // Picking the second row shows that the list still works from this state and replaces the
    // unknown text.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier,
                      centreOf(findItems(list, QStringLiteral("dropdownOption"))[1]));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    EXPECT_EQ(model->selectedLanguage(), "English");
}

TEST_F(ComponentsView, AnEmptyListIsThePaddingAloneAsWideAsTheControl)
{
    QQuickItem *empty = item("emptyDropdown");
    ASSERT_NE(empty, nullptr);
    // openList cannot be used here: it clicks the other drop-down and waits for a height above 12,
    // which an empty list never reaches.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(empty));
    QQuickWindow *list = nullptr;
    EXPECT_TRUE(pumpUntil(
        [&] {
            // Stored outside the lambda so that the window found by the last poll can be used
            // after the wait.
            list = empty->property("panel").value<QQuickWindow *>();
            return list && list->isExposed();
        },
        5000ms));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 12);
    EXPECT_EQ(list->width(), std::lround(empty->width()));
    EXPECT_TRUE(settleAnimations(view.get()));
    saveScreenArea(QStringLiteral("dropdown-empty-open"));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    EXPECT_TRUE(pumpUntil([&] { return empty->property("panel").value<QQuickWindow *>() == nullptr; }, 5000ms));
    // Still the initial text: opening the list and closing it by a press elsewhere must write
    // nothing.
    EXPECT_EQ(bindings.property("label").toString(), QStringLiteral("Custom"));
}

TEST_F(ComponentsView, APickWritesTheLabelAndCloses)
{
    QQuickWindow *list = openList();
    ASSERT_NE(list, nullptr);
    const auto rows = findItems(list, QStringLiteral("dropdownOption"));
    ASSERT_EQ(rows.size(), 8);
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, centreOf(rows[7]));
    // The rows belong to the list's window, so the pointers in rows must not be used once it has
    // closed.
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(model->selectedLanguage(), "German");
    // The model speaks in labels and the store in codes: picking "German" has to arrive in the
    // store as "de".
    EXPECT_EQ(settings->language(), "de");
    EXPECT_EQ(findItem(dropdown(), QStringLiteral("dropdownLabel"))->property("text").toString(), QStringLiteral("German"));
    ASSERT_TRUE(settleAnimations(view.get()));
    EXPECT_NEAR(findItem(dropdown(), QStringLiteral("dropdownChevron"))->rotation(), 0, 0.5);
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("dropdown-after-pick")));
}

TEST_F(ComponentsView, APressElsewhereClosesTheListAndStillOperatesItsTarget)
{
    ASSERT_NE(openList(), nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item("toggleOff")));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(bindings.property("second").toBool()) << "the toggle under the press switched too";
    // The press that closed the list must not also count as a pick, so the initial language stays.
    EXPECT_EQ(model->selectedLanguage(), "Auto-detect");

    // A right press closes it as well.
    ASSERT_NE(openList(), nullptr);
    QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(400, 40));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));

    // So does a press in another window of the application.
    ASSERT_NE(openList(), nullptr);
    // A local object, so this window is gone before TearDown starts on the view.
    QQuickWindow other;
    other.setGeometry(600, 60, 200, 150);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mouseClick(&other, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
}

TEST_F(ComponentsView, AClickOnTheOpenControlClosesItAndTheNextOpensIt)
{
    ASSERT_NE(openList(), nullptr);
    // The press on the control could close the list and the release of the same click open it
    // again; the click as a whole must leave it closed.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(dropdown()));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    // Handles what is still queued after the list has gone, so that a late reopening would show up
    // in the two checks below.
    async::drainEvents();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(panel(), nullptr);
    ASSERT_NE(openList(), nullptr) << "the next click opens it again";
    EXPECT_TRUE(isOpen());

    // A press on the open control that is released elsewhere closes it, and
    // the next click still opens it.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(dropdown()));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 40));
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    ASSERT_NE(openList(), nullptr);
}

TEST_F(ComponentsView, TheListGoesWithTheControl)
{
    ASSERT_NE(openList(), nullptr);
    // Becomes null only when the window object is destroyed. Waiting on panel() would prove less,
    // as it also returns null once the control is gone.
    QPointer<QQuickWindow> list = panel();
    view->rootObject()->setProperty("dropdownShown", false);
    EXPECT_TRUE(pumpUntil([&] { return list.isNull(); }, 5000ms));
    // No monitor is left behind: a later press reaches the window as usual.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item("toggleOff")));
    EXPECT_TRUE(bindings.property("second").toBool());
}

TEST_F(ComponentsView, TheListClosesWhenTheApplicationGoesInactive)
{
    // The application must be active first, or the later loss of focus would be no change and
    // nothing would close the list. Some displays never grant activation, and there the test is
    // skipped.
    view->requestActivate();
    if (!pumpUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5000ms))
        GTEST_SKIP() << "The display gives no window the focus";
    ASSERT_NE(openList(), nullptr);
    // Another client takes the keyboard focus (as switching applications does).
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    // xcb_connect does not return null on failure; it returns a connection in an error state,
    // which has to be asked for.
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    // Sets the focus to the pointer root instead of a particular window, which takes it away from
    // this application.
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    // Requests are buffered on the client side; without the flush this one might not reach the
    // server during the wait.
    xcb_flush(other);
    EXPECT_TRUE(pumpUntil([&] { return panel() == nullptr; }, 5000ms));
    EXPECT_FALSE(isOpen());
    xcb_disconnect(other);
}

} // namespace
} // namespace quillo::mainui::components
