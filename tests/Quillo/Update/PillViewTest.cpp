// The update pill's forms on a real X display: their texts, the download's
// bar, percentage and turning icon, real mouse clicks on the buttons reaching
// the three actions, and a screenshot of each form. Skips without a display.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "PillTestSupport.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::update {
namespace {

using namespace std::chrono_literals;
using pilltest::PillFixture;
using testing::views::findItem;
using testing::views::hasDisplay;
using testing::views::pumpUntil;
using testing::views::saveScreenshot;
using testing::views::settleAnimations;

// Adds to the fixture the helpers that find items by name in the panel, read their texts and click
// them with the mouse.
class PillViewTest : public PillFixture {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the bodies can rely on a
        // controller being there.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        PillFixture::SetUp();
    }

    // Enters the phase and waits until the panel shows it at rest.
    QQuickWindow *show(UpdatePhase phase)
    {
        // Returns null when there is no panel, when it is not exposed in time or when its
        // animations do not settle, so callers have to check the result before they use it.
        enter(std::move(phase));
        QQuickWindow *window = controller->panel();
        if (!window || !QTest::qWaitForWindowExposed(window) || !settleAnimations(window))
            return nullptr;
        return window;
    }

    // Reports a missing item with EXPECT and returns null, because ASSERT cannot be used in a
    // function that returns a value. Callers that go on to use the pointer must check it.
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = findItem(controller->panel(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString text(const char *name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }

    // The ASSERTs here leave only this function, not the calling test. A failed click therefore
    // shows up again in the caller as an action that was not reached.
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << name;
        // The mouse event needs a point in window coordinates, while the item's own size is local
        // to it, so its centre is mapped to the scene first.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(controller->panel(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Waits (generously) for a click to reach its action.
    static bool reached(const int &count, int expected)
    {
        // The count is taken by reference, so the loop sees the change when the action runs. It
        // compares for equality, so a click that ran its action twice does not pass as one.
        return pumpUntil([&] { return count == expected; }, 5000ms);
    }
};

// The same panel passes through all the forms in turn, so this also checks that the former form
// goes away when the next one is shown.
TEST_F(PillViewTest, EachFormReadsAsDrawnAndIsSavedAsAScreenshot)
{
    struct Case {
        const char *screenshot;
        UpdatePhase phase;
        double progress;
        const char *formName;
        const char *textItem;
        const char *expectedText;
    };
    const Case cases[] = {
        {"update-pill-available", UpdatePhase::Available{"1.4.2"}, 0, "pillOffer", "pillOfferTitle",
         "Quillo 1.4.2 available"},
        {"update-pill-downloading", UpdatePhase::Downloading{"1.4.2"}, 0.42, "pillDownload", "pillPercent", "42%"},
        {"update-pill-extracting", UpdatePhase::Extracting{"1.4.2"}, 0.3, "pillUnpacking", "pillUnpackingTitle",
         "Preparing update\u2026"},
        {"update-pill-ready", UpdatePhase::ReadyToInstall{"1.4.2"}, 0, "pillReady", "pillReadyTitle",
         "Quillo 1.4.2 ready"},
        {"update-pill-error", UpdatePhase::Error{"The archive's signature does not match."}, 0, "pillFailure",
         "pillFailureTitle", "Update failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screenshot);
        // Set before the phase is entered, so the form is already at its final progress when
        // show() waits for rest and the screenshot is taken.
        state.setDownloadProgress(c.progress);
        QQuickWindow *window = show(c.phase);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text(c.textItem), QString::fromUtf8(c.expectedText));
        // Goes through all five forms, not just the expected one: exactly the form named in the
        // row may be visible.
        for (const char *form : {"pillOffer", "pillDownload", "pillUnpacking", "pillReady", "pillFailure"})
            EXPECT_EQ(item(form)->isVisible(), std::string_view(form) == c.formName) << form;
        // The capsule is as wide as its form and sits in the middle of the panel.
        const QQuickItem *capsule = item("pillCapsule");
        EXPECT_NEAR(capsule->width(), item(c.formName)->width(), 0.5);
        // The panel is 400 wide, so its middle is at 200; the tolerance of 1 allows for rounding
        // when the capsule's width is odd.
        EXPECT_NEAR(capsule->mapToScene(QPointF(capsule->width() / 2, 18)).x(), 200, 1);
        EXPECT_TRUE(saveScreenshot(window, QString::fromLatin1(c.screenshot)));
    }
    // The panel now shows the error form, so these buttons belong to hidden forms; their titles
    // can be read all the same.
    EXPECT_EQ(item("pillUpdateButton")->property("title").toString(), QStringLiteral("Update"));
    EXPECT_EQ(item("pillInstallButton")->property("title").toString(), QStringLiteral("Install & Relaunch"));
    EXPECT_EQ(text("pillRetryHint"), QStringLiteral("Tap to retry"));
}

// The three displays follow one progress value. At 0.5 the bar is 32 of 64 wide, the text reads
// 50% and the icon has turned by 180 degrees.
TEST_F(PillViewTest, TheDownloadShowsItsProgressInBarPercentageAndIcon)
{
    struct Case {
        double progress;
        double fillWidth;
        const char *percent;
    };
    // The bar is 64 times the progress but at least 2, so it can be seen at 0. The percentage is
    // cut off, not rounded: 0.999 gives a bar of 63.936 and reads 99%, so 100% appears only when
    // the download is complete.
    const Case cases[] = {{0, 2, "0%"}, {0.5, 32, "50%"}, {0.999, 63.936, "99%"}, {1, 64, "100%"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        state.setDownloadProgress(c.progress);
        QQuickWindow *window = show(UpdatePhase::Downloading{"1.4.2"});
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text("pillPercent"), QString::fromLatin1(c.percent));
        EXPECT_NEAR(item("pillProgressFill")->width(), c.fillWidth, 1e-6);
        EXPECT_NEAR(item("pillDownloadIcon")->rotation(), c.progress * 360, 1e-6);
    }
}

// The question mark is an ordinary version text to the view, which puts it into the title as it
// stands.
TEST_F(PillViewTest, TheReadyFormWithoutAVersionReadsAQuestionMark)
{
    ASSERT_NE(show(UpdatePhase::ReadyToInstall{"?"}), nullptr);
    EXPECT_EQ(text("pillReadyTitle"), QStringLiteral("Quillo ? ready"));
}

// The counters are not reset between the forms, so the expected numbers add up through the test.
// Each click waits for its action before the next one is made.
TEST_F(PillViewTest, TheButtonsRunTheirActions)
{
    ASSERT_NE(show(UpdatePhase::Available{"1.4.2"}), nullptr);
    click("pillUpdateButton");
    EXPECT_TRUE(reached(installs, 1));
    click("pillOfferClose");
    EXPECT_TRUE(reached(dismissals, 1));

    ASSERT_NE(show(UpdatePhase::ReadyToInstall{"1.4.2"}), nullptr);
    click("pillInstallButton");
    EXPECT_TRUE(reached(installs, 2));
    click("pillReadyClose");
    EXPECT_TRUE(reached(dismissals, 2));

    // The error form: its close button only dismisses; a click anywhere else
    // on the pill retries.
    ASSERT_NE(show(UpdatePhase::Error{"No network."}), nullptr);
    click("pillFailureClose");
    EXPECT_TRUE(reached(dismissals, 3));
    // Since the count must be exactly 1 after this click, it also shows that the close button
    // above did not retry as well.
    click("pillFailureTitle");
    EXPECT_TRUE(reached(retries, 1));
    click("pillRetryHint");
    EXPECT_TRUE(reached(retries, 2));
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(dismissals, 3);

    // The download and the unpacking have no buttons: a click does nothing.
    ASSERT_NE(show(UpdatePhase::Downloading{"1.4.2"}), nullptr);
    click("pillPercent");
    ASSERT_NE(show(UpdatePhase::Extracting{"1.4.2"}), nullptr);
    click("pillUnpackingTitle");
    // A later click that does reach an action shows the earlier ones were ignored.
    ASSERT_NE(show(UpdatePhase::Error{"No network."}), nullptr);
    // This click comes after the two on the forms without buttons. Once it has been counted as the
    // third retry, the totals below can be checked without waiting for something that should not
    // happen.
    click("pillFailureTitle");
    EXPECT_TRUE(reached(retries, 3));
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(dismissals, 3);
}

// Two clocks are at work: the fade runs in real time, while the removal waits on the manual clock.
// That allows the pill to be seen fully faded with the panel still there, until the clock is
// advanced by 350 ms.
TEST_F(PillViewTest, AHiddenPhaseLetsThePillFadeAwayBeforeThePanelGoes)
{
    ASSERT_NE(show(UpdatePhase::Available{"1.4.2"}), nullptr);
    enter(UpdatePhase::Idle{});
    QQuickWindow *window = controller->panel();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settleAnimations(window));
    EXPECT_FALSE(item("pillCapsule")->isVisible());
    EXPECT_FALSE(item("pillOffer")->isVisible());
    clock.advance(350ms);
    EXPECT_EQ(controller->panel(), nullptr);
}

// Reads the window's desktop property back from the X server, so the test sees what was really set
// there and not what the program asked for.
TEST_F(PillViewTest, ThePanelShowsOnEveryWorkspace)
{
    QQuickWindow *window = show(UpdatePhase::Available{"1.4.2"});
    ASSERT_NE(window, nullptr);
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *connection = x11->connection();
    const char *name = "_NET_WM_DESKTOP";
    // xcb hands over replies allocated with malloc, so they are released with free. The 1 in the
    // request means "only if the atom exists": an unknown name gives no new atom.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    ASSERT_NE(atom, nullptr);
    // Asks for one 32-bit unit from offset 0 and leaves the property in place.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 1),
                               nullptr),
        &std::free);
    ASSERT_NE(property, nullptr);
    // A property that is missing or of another type gives a length of 0, so this must hold before
    // the value is read as a 32-bit number.
    ASSERT_EQ(xcb_get_property_value_length(property.get()), 4);
    // In the window manager hints, a desktop number with all bits set means that the window is
    // shown on all desktops.
    EXPECT_EQ(*static_cast<const uint32_t *>(xcb_get_property_value(property.get())), 0xFFFFFFFFu);
}

} // namespace
} // namespace quillo::update
