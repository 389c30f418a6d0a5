// Renders the island on a real X display and reads its geometry, colours and
// contents back from the rendered items: sizes and corner radii per phase,
// the prompt heights, the live-transcript pill following its row on the
// manual clock, the bars, the ring, the card rows and the forwarding of button
// presses to the state's actions. Writes screenshots of the harder cases.
// Skips without a display.
#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "HUDViewTestSupport.h"
#include "quillo/async/ManualClock.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/hud/QuickHUDWindowSystem.h"
#include "quillo/hud/TranscriptWidthFollower.h"

namespace quillo::hud {
namespace {

using namespace std::chrono_literals;
using namespace viewtest;

// Compares channel by channel because QColor's own equality is exact and would reject a colour
// that went through float or animation rounding. The tolerance of 0.002 is about half of one 8-bit
// step (1/255 is about 0.0039), so colours that differ by one whole step in a channel, alpha
// included, still count as different.
bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 2e-3 && std::abs(a.greenF() - b.greenF()) < 2e-3 &&
           std::abs(a.blueF() - b.blueF()) < 2e-3 && std::abs(a.alphaF() - b.alphaF()) < 2e-3;
}

// Written as fractions, about 255, 69, 58 in bytes. Compare it through sameColour, since the
// fractions do not fall exactly on byte values.
const QColor kRed = QColor::fromRgbF(1.0f, 0.271f, 0.227f);

// GoogleTest builds a new fixture for each test, so every test starts with its own state, clock,
// follower and panel, and nothing set in one test carries over into the next.
class IslandView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, and the test body is then not run. TearDown still
        // runs, with both pointers null, where reset does nothing.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        // The follower's steps need no event processing between them.
        m_clock.setSettles(false);
        m_windows = std::make_unique<QuickHUDWindowSystem>();
        m_panel = m_windows->createPanel(m_state, QSizeF(400, 300));
        // The size fixes the numbers used below: in the panel's coordinates the bottom edge is at
        // 300 and the horizontal centre at 200. The position 100, 100 does not enter into them.
        m_panel->setFrame(QRectF(100, 100, 400, 300));
        m_panel->orderFront();
        m_window = panelWindow();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_window
        // without checking it again.
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    }

    // The panel goes before the window system that created it, and both go before m_state, which
    // the panel was created from. m_window is not owned and must not be used after this.
    void TearDown() override
    {
        m_panel.reset();
        m_windows.reset();
    }

    QQuickItem *item(const char *name) const { return findItem(m_window, QString::fromLatin1(name)); }
    QQuickItem *shape() const { return item("islandShape"); }
    // The item's own width and height, before any scale. sceneRect includes the scale, so the two
    // differ while the island is hidden: 55 by 10 here, 44 by 8 there.
    QSizeF shapeSize() const { return {shape()->width(), shape()->height()}; }
    double radius() const { return shape()->property("radius").toDouble(); }
    QColor fill() const { return shape()->property("color").value<QColor>(); }

    // The item's rectangle in the panel's coordinates.
    QRectF sceneRect(const QQuickItem *of) const { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }

    // Delivered at once: the press and release reach the item before this returns.
    void click(const QQuickItem *target)
    {
        // The click goes through the window at a whole pixel, not straight to the item, so normal
        // hit testing decides who receives it. The target must be visible and not covered at its
        // centre, which is why the tests settle the window before the first click on a card.
        const QPointF centre = sceneRect(target).center();
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    DynamicIslandState m_state;
    async::ManualClock m_clock;
    // Holds on to the state and the clock given here, so both must be declared above it: members
    // are built in this order and destroyed in reverse.
    TranscriptWidthFollower m_follower{m_state, m_clock};
    std::unique_ptr<QuickHUDWindowSystem> m_windows;
    std::unique_ptr<HUDPanelWindow> m_panel;
    // Borrowed from the panel. It is valid from SetUp until TearDown resets the panel.
    QQuickWindow *m_window = nullptr;
};

struct GeometryCase {
    // Used both as the test's name and in the screenshot's file name, so it must be unique and
    // contain only letters, digits and underscores.
    const char *name;
    // Brings a new state into the phase under test. It is a function rather than a phase value
    // because some cases need two calls, such as a flag and a phase.
    std::function<void(DynamicIslandState &)> show;
    QSizeF size;
    // Half the height for the bars and pills (10 gives 5, 20 gives 10, 44 gives 22), which makes
    // their ends round; the taller cards all use 24.
    double radius;
};

class IslandGeometry : public IslandView, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(IslandGeometry, SizeAndCornerRadiusAsRendered)
{
    const auto &c = GetParam();
    c.show(m_state);
    // The geometry is read only after the window has settled. The assertion is fatal so that sizes
    // from the middle of a transition are not compared.
    ASSERT_TRUE(settle(m_window));
    // QSizeF equality is approximate, so tiny floating-point residue does not fail the comparison.
    EXPECT_EQ(shapeSize(), c.size);
    // Drawn from the state's size table, not a table of the view's own.
    EXPECT_EQ(shapeSize(), m_state.islandSize());
    EXPECT_DOUBLE_EQ(radius(), c.radius);
    // Against the panel's bottom edge, centred.
    const QRectF rect = sceneRect(shape());
    EXPECT_DOUBLE_EQ(rect.bottom(), 300);
    // Half a point is allowed for placement on whole pixels: a bar 55 wide centred in 400 would
    // start at 172.5, and starting at 172 or 173 puts its centre at 199.5 or 200.5.
    EXPECT_NEAR(rect.center().x(), 200, 0.5);
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-%1").arg(QString::fromLatin1(c.name))));
}

// The last argument names each test after its row, for example
// EveryPhase/IslandGeometry.SizeAndCornerRadiusAsRendered/mini, instead of by index. Reordering
// the rows therefore leaves the names unchanged.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, IslandGeometry,
    ::testing::Values(
        GeometryCase{"mini", [](auto &s) { s.returnToMini(); }, {55, 10}, 5},
        GeometryCase{"mini_hovered",
                     [](auto &s) {
                         s.returnToMini();
                         s.setMiniHovered(true);
                     },
                     {80, 20},
                     10},
        GeometryCase{"boot", [](auto &s) { s.showBoot(std::nullopt); }, {160, 44}, 22},
        GeometryCase{"hello", [](auto &s) { s.showHello("Hello"); }, {120, 44}, 22},
        GeometryCase{"listening", [](auto &s) { s.showListening(); }, {120, 44}, 22},
        GeometryCase{"composing", [](auto &s) { s.showComposing(); }, {120, 44}, 22},
        GeometryCase{"transcribing_short", [](auto &s) { s.showTranscribing("Hi", std::nullopt); }, {120, 44}, 22},
        GeometryCase{"processing", [](auto &s) { s.showProcessing(); }, {44, 44}, 22},
        GeometryCase{"composeProcessing", [](auto &s) { s.showComposeProcessing(); }, {44, 44}, 22},
        GeometryCase{"result", [](auto &s) { s.showResult("Done."); }, {340, 180}, 24},
        GeometryCase{"prompt", [](auto &s) { s.showPrompt("Try again", "Retry"); }, {340, 120}, 24},
        GeometryCase{"error", [](auto &s) { s.showError("Recording failed", std::nullopt); }, {340, 120}, 24},
        GeometryCase{"errorReport", [](auto &s) { s.showErrorReport("Quillo stopped", "Details", true); },
                     {340, 100},
                     24},
        GeometryCase{"toolbar", [](auto &s) { s.showToolbar(); }, {206, 44}, 22},
        GeometryCase{"toolbar_with_last_result",
                     [](auto &s) {
                         // The last result makes the toolbar 38 points wider, 244 instead of 206,
                         // while height and radius stay the same.
                         s.setHasLastResult(true);
                         s.showToolbar();
                     },
                     {244, 44},
                     22}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(IslandView, HiddenIsTheSmallBarFadedOutAndShrunkTowardsTheBottom)
{
    // Starts from the 120 by 44 pill so that hiding has to change the size and radius as well as
    // the opacity.
    m_state.showListening();
    ASSERT_TRUE(settle(m_window));
    m_state.hide();
    ASSERT_TRUE(settle(m_window));
    EXPECT_EQ(shapeSize(), QSizeF(55, 10));
    EXPECT_DOUBLE_EQ(radius(), 5);
    QQuickItem *frame = item("islandFrame");
    // The fade sits on the frame around the shape, so the shape's own size and radius can still be
    // read at opacity 0.
    EXPECT_DOUBLE_EQ(frame->opacity(), 0);
    // Scaled by 0.8 about the bottom centre.
    const QRectF rect = sceneRect(shape());
    // 55 × 0.8 is 44 and 10 × 0.8 is 8. The bottom edge stays at 300 because it is the fixed point
    // of the scaling; scaling about the centre would lift it to 299.
    EXPECT_NEAR(rect.width(), 44, 1e-4);
    EXPECT_NEAR(rect.height(), 8, 1e-4);
    EXPECT_NEAR(rect.bottom(), 300, 1e-4);
    EXPECT_NEAR(rect.center().x(), 200, 0.5);
}

TEST_F(IslandView, MiniFillIsTheModeColourWithTheSubtleOutline)
{
    // The colour is set opaque, so the alpha of 0.3 at rest and 0.5 when hovered must come from
    // the view.
    m_state.setToolbarModeColor(QColor(255, 159, 10));
    m_state.returnToMini();
    ASSERT_TRUE(settle(m_window));
    EXPECT_NEAR(fill().redF(), 1.0, 1e-3);
    EXPECT_NEAR(fill().greenF(), 159 / 255.0, 1e-3);
    EXPECT_NEAR(fill().alphaF(), 0.3, 1e-3);
    // The border is a grouped property: reading it gives an object, and the colour is then read
    // from that object.
    const QColor outline = shape()->property("border").value<QObject *>()->property("color").value<QColor>();
    EXPECT_NEAR(outline.alphaF(), 0.12, 1e-3);

    m_state.setMiniHovered(true);
    ASSERT_TRUE(settle(m_window));
    EXPECT_NEAR(fill().alphaF(), 0.5, 1e-3);

    // Leaving the mini bar drops the mode colour although it is still set in the state: the fill
    // turns black and the outline fully transparent.
    m_state.showListening();
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(sameColour(fill(), Qt::black));
    EXPECT_NEAR(shape()->property("border").value<QObject *>()->property("color").value<QColor>().alphaF(), 0,
                1e-3);
}

struct PromptCase {
    const char *name;
    QString message;
    // The rows fit 79 + 18 points per line, held between 120 and 230. Two lines give 115 and are
    // raised to 120, three give 133, eight give 223, and nine would give 241 and are cut to 230.
    double height;
};

class PromptHeight : public IslandView, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptHeight, IslandAndCardFollowTheMessageLines)
{
    m_state.showPrompt(GetParam().message, QStringLiteral("OK"));
    ASSERT_TRUE(settle(m_window));
    EXPECT_EQ(shapeSize(), QSizeF(340, GetParam().height));
    QQuickItem *card = item("promptContent");
    ASSERT_NE(card, nullptr);
    // The card is measured apart from the island, so a card that kept an earlier or unclamped
    // height would fail even if the island itself were right.
    EXPECT_EQ(QSizeF(card->width(), card->height()), QSizeF(340, GetParam().height));
    // The card's box rests on the island's bottom edge.
    EXPECT_DOUBLE_EQ(sceneRect(card).bottom(), sceneRect(shape()).bottom());
}

// A final line feed opens another line, so "a\nb\n" is as high as three lines. A CRLF pair is one
// break: counted as two, the last row would have seven lines and be 205 high instead of 151.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptHeight,
    ::testing::Values(PromptCase{"empty", "", 120}, PromptCase{"one_line", "Try again", 120},
                      PromptCase{"two_lines", "a\nb", 120}, PromptCase{"three_lines", "a\nb\nc", 133},
                      PromptCase{"four_lines", "a\nb\nc\nd", 151},
                      PromptCase{"trailing_line_feed_adds_a_line", "a\nb\n", 133},
                      PromptCase{"eight_lines", "1\n2\n3\n4\n5\n6\n7\n8", 223},
                      PromptCase{"nine_lines", "1\n2\n3\n4\n5\n6\n7\n8\n9", 230},
                      PromptCase{"twelve_lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", 230},
                      PromptCase{"crlf_lines_count_once_each", "a\r\nb\r\nc\r\nd", 151}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(IslandView, ContentFramesPerPhase)
{
    m_state.showResult(QStringLiteral("Done."));
    ASSERT_TRUE(settle(m_window));
    QQuickItem *result = item("resultContent");
    EXPECT_EQ(QSizeF(result->width(), result->height()), QSizeF(340, 180));

    m_state.showProcessing();
    ASSERT_TRUE(settle(m_window));
    QQuickItem *processing = item("processingContent");
    // The content keeps the full width of 340 although the island is a circle of 44. It is not
    // squeezed to the island, so the ring's centre is checked against the shape below.
    EXPECT_EQ(QSizeF(processing->width(), processing->height()), QSizeF(340, 44));
    // The ring: inner diameter 22 plus one line width, centred in the circle.
    QQuickItem *ring = item("processingRing");
    // 22 + 2.5 for the line width.
    EXPECT_DOUBLE_EQ(ring->width(), 24.5);
    EXPECT_DOUBLE_EQ(ring->height(), 24.5);
    EXPECT_EQ(sceneRect(ring).center(), sceneRect(shape()).center());
    // The card has faded out.
    EXPECT_FALSE(result->isVisible());
}

// Takes progress through unknown, known but below 1 %, half, and above 1, checking the drawn arc
// and the spoken text separately because they switch at different points.
TEST_F(IslandView, ProcessingRingSpinsUntilProgressIsKnownThenFills)
{
    m_state.showProcessing();
    ASSERT_TRUE(settle(m_window));
    QQuickItem *arc = item("processingArc");
    ASSERT_NE(arc, nullptr);
    EXPECT_DOUBLE_EQ(arc->property("fraction").toDouble(), 0.25); // the spinning quarter
    const double before = arc->rotation();
    // The manual clock is not advanced here, so the spin runs on real time. The test waits for
    // some change of angle rather than a particular one.
    EXPECT_TRUE(pumpUntil([&] { return arc->rotation() != before; }, 5000ms));
    QQuickItem *content = item("processingContent");
    // Looks the ring up on every call and gives an empty text when it is not found, so a lost item
    // shows up as a failed comparison instead of a null dereference.
    auto accessibleValue = [&] {
        QQuickItem *ring = item("processingRingContent");
        return ring ? ring->property("progressText").toString() : QString();
    };
    EXPECT_EQ(accessibleValue(), QStringLiteral("In progress"));

    m_state.setProgress(0.005); // below 1 %: still the spinner, but a known value
    // Read without settling: the fraction must already be right when setProgress returns, and the
    // same holds for the values checked after the next two calls.
    EXPECT_DOUBLE_EQ(arc->property("fraction").toDouble(), 0.25);
    EXPECT_EQ(accessibleValue(), QStringLiteral("0 percent"));

    m_state.setProgress(0.5);
    EXPECT_DOUBLE_EQ(arc->property("fraction").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(arc->rotation(), 0); // a fixed arc from the top
    EXPECT_EQ(accessibleValue(), QStringLiteral("50 percent"));
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-processing-half")));

    // Values above 1 are held at 1, so the arc closes exactly once and the text does not read 170
    // percent.
    m_state.setProgress(1.7);
    EXPECT_DOUBLE_EQ(arc->property("fraction").toDouble(), 1);
    EXPECT_EQ(accessibleValue(), QStringLiteral("100 percent"));
    EXPECT_TRUE(content->isVisible());
}

// Seven bars share the bands symmetrically: bar i shows band 2 × |i − 3|, so bars 2 and 4 both
// show band 2. A bar is 20 × level high but at least 4, so 0.5 gives 10, while 0.1 would give 2
// and is raised to 4.
TEST_F(IslandView, BarsFollowTheMirroredBands)
{
    m_state.showListening();
    // Bands 1 and 3 are 0.9 on purpose of contrast: no bar uses an odd band, and a wrong mapping
    // would show as a height of 18. With five values there is no band 6 for the outer bars.
    m_state.setAudioSpectrum({1.0f, 0.9f, 0.5f, 0.9f, 0.1f});
    auto bar = [&](int index) {
        // The temporary byte array lives until the end of the full expression, so the pointer is
        // valid throughout the lookup. An item that is not found gives -1, which no expected
        // height matches.
        const QQuickItem *found = item(QStringLiteral("waveformBar%1").arg(index).toLatin1().constData());
        return found ? found->height() : -1.0;
    };
    ASSERT_TRUE(settle(m_window));
    // The heights are animated, so the test waits until two bars have reached their exact targets
    // before it reads the others.
    ASSERT_TRUE(pumpUntil([&] { return bar(3) == 20 && bar(2) == 10; }, 5000ms));
    EXPECT_DOUBLE_EQ(bar(3), 20); // band 0 in the middle
    EXPECT_DOUBLE_EQ(bar(2), 10); // band 2 at 0.5
    EXPECT_DOUBLE_EQ(bar(4), 10);
    EXPECT_DOUBLE_EQ(bar(1), 4); // band 4 at 0.1 stays at the minimum
    EXPECT_DOUBLE_EQ(bar(5), 4);
    EXPECT_DOUBLE_EQ(bar(0), 4); // band 6 is missing
    EXPECT_DOUBLE_EQ(bar(6), 4);
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-listening-levels")));

    // An emptied spectrum brings every bar back to the minimum (0.08 s ease-out).
    m_state.setAudioSpectrum({});
    EXPECT_TRUE(pumpUntil([&] { return bar(3) == 4 && bar(2) == 4; }, 5000ms));
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(bar(i), 4) << i;
}

TEST_F(IslandView, RecordingDotColourFollowsTheComposeSession)
{
    const QColor mode(52, 199, 89);
    m_state.setToolbarModeColor(mode);
    // Finds the dot again on each call, so no pointer is kept across a change of phase.
    auto dot = [&] { return item("recordingDot")->property("color").value<QColor>(); };

    m_state.showListening();
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(sameColour(dot(), kRed));
    m_state.setComposeSessionActive(true);
    EXPECT_TRUE(pumpUntil([&] { return sameColour(dot(), mode); }, 5000ms));
    // Cleared before composing is shown, so the mode colour there is proved to come from the phase
    // and not from a session left active.
    m_state.setComposeSessionActive(false);

    m_state.showComposing();
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(sameColour(dot(), mode));

    m_state.showTranscribing(QStringLiteral("Hi"), std::nullopt);
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(sameColour(dot(), kRed));
    // Transcribing has its own flag for the compose context. The dot is red before it is set, and
    // the change arrives within the same phase, so the colour is waited for.
    m_state.setTranscribingComposeContext(true);
    EXPECT_TRUE(pumpUntil([&] { return sameColour(dot(), mode); }, 5000ms));
}

TEST_F(IslandView, TranscriptPillFollowsItsRowOnTheClockUpTo340AndNeverNarrows)
{
    m_state.showListening();
    ASSERT_TRUE(settle(m_window));
    m_state.showTranscribing(QStringLiteral("Hi"), QStringLiteral(" there"));
    ASSERT_TRUE(settle(m_window));
    // The row as laid out: padding, dot, gap, the line, padding.
    const auto row = [&] {
        // The fixed parts add up to 44, so a line of at most 296 fills the pill's limit of 340.
        // The result is -1 while the text item does not exist, which no reported width equals.
        const QQuickItem *rolling = item("rollingText");
        return rolling ? 14 + 8 + 8 + rolling->property("lineWidth").toDouble() + 14 : -1.0;
    };
    const auto reported = [&](double atLeast) {
        // Both conditions are needed. Right after a text change the state and the row can still
        // agree on the old text, so the lower bound excludes that earlier width, and the equality
        // makes sure the new layout has reached the state.
        return pumpUntil([&] { return m_state.transcriptContentWidth() >= atLeast && m_state.transcriptContentWidth() == row(); },
                         5000ms);
    };
    // A short row keeps the pill at its 120, whatever the time.
    ASSERT_TRUE(reported(1));
    EXPECT_LT(m_state.transcriptContentWidth(), 120);
    // A second is room for over sixty steps, so a width still at 120 shows the minimum holding
    // rather than a step not yet due.
    m_clock.advance(1s);
    EXPECT_EQ(shapeSize().width(), 120);

    // Longer text: once its row is laid out, the pill takes one step at once
    // and then 15 points for each 16 ms of the clock, up to the row.
    m_state.showTranscribing(QStringLiteral("Hello there, this is a longer"), QStringLiteral(" line"));
    // The width must be reported before the clock moves, because the follower can only step
    // towards a row it knows. The bound of 180 rules out the short row, which was below 120, and
    // leaves room for the three steps checked next.
    ASSERT_TRUE(reported(180));
    const double target = m_state.transcriptContentWidth();
    EXPECT_LE(target, 340);
    EXPECT_EQ(shapeSize().width(), 135);
    m_clock.advance(16ms);
    EXPECT_EQ(shapeSize().width(), 150);
    m_clock.advance(16ms);
    EXPECT_EQ(shapeSize().width(), 165);
    // At most 340 − 165 = 175 points remain, which is 12 steps or 192 ms, so one second is ample.
    // The last step is cut short to end exactly on the row's width.
    m_clock.advance(1s);
    EXPECT_DOUBLE_EQ(shapeSize().width(), target);
    EXPECT_DOUBLE_EQ(item("transcribingContent")->width(), target);
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-transcribing-widened")));

    // ... to 340 once the text wraps ...
    m_state.showTranscribing(QStringLiteral("Hello there, this is a much longer line of words that wraps"),
                             std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return m_state.transcriptContentWidth() == 340; }, 5000ms));
    m_clock.advance(1s);
    EXPECT_EQ(shapeSize().width(), 340);

    // ... and a shorter revision does not narrow it.
    m_state.showTranscribing(QStringLiteral("Hi"), std::nullopt);
    // The reported row width does shrink. Only the drawn width is held at its largest value, so
    // the two are checked separately.
    ASSERT_TRUE(pumpUntil([&] { return m_state.transcriptContentWidth() < 120; }, 5000ms));
    m_clock.advance(1s);
    EXPECT_EQ(shapeSize().width(), 340);

    // Entering again starts from 120.
    m_state.showListening();
    ASSERT_TRUE(settle(m_window));
    m_state.showTranscribing(QStringLiteral("Hi"), std::nullopt);
    ASSERT_TRUE(settle(m_window));
    ASSERT_TRUE(reported(1));
    m_clock.advance(1s);
    EXPECT_EQ(shapeSize().width(), 120);
}

// Two text slots take turns. A new last line goes into the slot behind, while the slot in front
// keeps its old text, so both can be seen moving during the roll.
TEST_F(IslandView, TranscriptShowsTheLastLineAndRollsWhenItWraps)
{
    m_state.showTranscribing(QStringLiteral("Hello"), std::nullopt);
    ASSERT_TRUE(settle(m_window));
    QQuickItem *slotA = item("transcriptSlotA");
    QQuickItem *slotB = item("transcriptSlotB");
    ASSERT_NE(slotA, nullptr);
    EXPECT_EQ(slotA->property("line").toString(), QStringLiteral("Hello"));

    // Past 296 points the text wraps: the last line rolls in on the other slot.
    const QString longer = QStringLiteral("Hello, this transcript goes on and on until it no longer fits on one "
                                          "line of the pill");
    m_state.showTranscribing(longer, QStringLiteral(" 你好，世界"));
    ASSERT_TRUE(settle(m_window));
    EXPECT_EQ(slotA->property("line").toString(), QStringLiteral("Hello"));
    const QString last = slotB->property("line").toString();
    EXPECT_FALSE(last.isEmpty());
    // The split point depends on the font, so the test does not name the words. It only requires
    // the shown line to be the very end of the whole text.
    EXPECT_TRUE((longer + QStringLiteral(" 你好，世界")).endsWith(last)) << last.toStdString();
    EXPECT_LE(item("rollingText")->property("lineWidth").toDouble(), 296);
    // The new line has slid into the strip and the old one out of it.
    const double strip = sceneRect(item("rollingText")).top();
    EXPECT_TRUE(pumpUntil(
        [&] {
            // One line is 16 points high: the new line ends at the top of the strip and the old
            // one 16 above it. Small tolerances are used because these values are animated, and
            // the wait of 1.5 s also limits how long the roll may take.
            return slotB->opacity() > 0.999 && slotA->opacity() < 0.001 &&
                   std::abs(sceneRect(slotB).top() - strip) < 0.02 && std::abs(sceneRect(slotA).top() - (strip - 16)) < 0.02;
        },
        1500ms));
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-transcribing-rolled-cjk")));

    // The text is the same as the one already shown, so only the pending state differs.
    m_state.showTranscribingPending(longer + QStringLiteral(" 你好，世界"));
    const auto visibleBands = [&] {
        // The search can also return bands that are not showing, so the visible ones are counted
        // instead of the items found.
        const auto bands = findItems(m_window, QStringLiteral("shimmerBand"));
        return std::count_if(bands.begin(), bands.end(), [](const QQuickItem *band) { return band->isVisible(); });
    };
    EXPECT_TRUE(pumpUntil([&] { return visibleBands() > 0; }, 5000ms));
    EXPECT_EQ(visibleBands(), 1); // on the line in front only
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-transcribing-pending-shimmer")));
}

TEST_F(IslandView, ResultButtonsCallTheStateActionsAndUnsetOnesDoNothing)
{
    int copies = 0;
    int dismissals = 0;
    // The actions capture local counters by reference, so they may run only while the test body
    // does.
    m_state.setOnCopy(HUDAction([&] { ++copies; }));
    m_state.setOnDismiss(HUDAction([&] { ++dismissals; }));
    // Forty letters without a break, next to wide characters and an emoji, put a word into the
    // text that cannot be wrapped at a space.
    m_state.showResult(QStringLiteral("你好，世界 👋 Hello world. ") + QString(40, u'x') +
                       QStringLiteral(" and much more text that needs a scroll area to be read in full."));
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-result-cjk-emoji")));

    click(item("copyButton"));
    // The count is waited for, so the test does not depend on whether the action runs inside the
    // press or later.
    EXPECT_TRUE(pumpUntil([&] { return copies == 1; }, 5000ms));
    // Pressed between two buttons whose counts are checked. Once the dismissal has arrived this
    // press has been handled too, and the copy count must still be 1.
    click(item("askAIButton")); // unset: nothing happens
    click(item("resultDismissButton"));
    EXPECT_TRUE(pumpUntil([&] { return dismissals == 1; }, 5000ms));
    EXPECT_EQ(copies, 1);

    // The action is read when pressed: a later one replaces the first.
    int laterCopies = 0;
    // The dismiss action set above only counts, so the card is still up and its copy button can be
    // pressed again.
    m_state.setOnCopy(HUDAction([&] { ++laterCopies; }));
    click(item("copyButton"));
    EXPECT_TRUE(pumpUntil([&] { return laterCopies == 1; }, 5000ms));
    EXPECT_EQ(copies, 1);

    // The text area is at most 70 high and the buttons keep their place.
    QQuickItem *area = item("resultTextArea");
    // The text is long enough to need scrolling, so this limit is what keeps it from pushing the
    // buttons down. They must end 16 points above the island's bottom edge at 300, give or take
    // half a point.
    EXPECT_LE(area->height(), 70);
    EXPECT_GE(item("copyButton")->height(), 36);
    EXPECT_LE(sceneRect(item("copyButton")).bottom(), 300 - 16 + 0.5);
}

TEST_F(IslandView, PromptActionCallsRetryAndPermissionRowsAreParsed)
{
    int retries = 0;
    m_state.setOnRetry(HUDAction([&] { ++retries; }));
    // Each bullet line becomes a row, and a check mark after the bullet marks it as granted. The
    // mark is taken out of the title, as the second row shows; the heading line makes no row.
    m_state.showPrompt(QStringLiteral("Permissions required to use Quillo:\n\u2022 Microphone (for recording)\n"
                                      "\u2022 \u2713 Accessibility (for inserting text)\n"
                                      "\u2022 Input Monitoring (for global hotkey)"),
                       QStringLiteral("Open Settings"));
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-prompt-permissions")));
    EXPECT_TRUE(item("permissionsPrompt")->isVisible());
    EXPECT_FALSE(item("promptInfoRow")->isVisible());
    const auto rows = findItems(m_window, QStringLiteral("permissionItem"));
    // Fatal, because the rows are indexed below. They are expected in the order of the message, so
    // index 1 is the granted one.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1]->property("title").toString(), QStringLiteral("Accessibility (for inserting text)"));
    EXPECT_TRUE(rows[1]->property("isGranted").toBool());
    EXPECT_FALSE(rows[0]->property("isGranted").toBool());
    // The whole card fits its island.
    EXPECT_LE(sceneRect(item("promptActionButton")).bottom(), 300);

    // The button calls the retry action whatever its label says, here "Open Settings".
    click(item("promptActionButton"));
    EXPECT_TRUE(pumpUntil([&] { return retries == 1; }, 5000ms));

    // Two lines without bullets are not taken for permissions, so the plain message row comes back
    // in place of the list.
    m_state.showPrompt(QStringLiteral("Microphone access is off.\nTurn it on in the settings."),
                       QStringLiteral("Retry"));
    ASSERT_TRUE(settle(m_window));
    EXPECT_TRUE(item("promptInfoRow")->isVisible());
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-prompt-message")));
}

TEST_F(IslandView, ErrorCardsShowTheirTextsAndDismiss)
{
    int dismissals = 0;
    m_state.setOnDismiss(HUDAction([&] { ++dismissals; }));
    m_state.showError(QStringLiteral("Recording failed"), std::nullopt);
    ASSERT_TRUE(settle(m_window));
    EXPECT_FALSE(item("errorMessage")->isVisible());
    // The phase stays the same and only the texts change, so the test waits for the message to
    // appear.
    m_state.showError(QStringLiteral("Recording failed because the microphone could not be opened at all"),
                      QStringLiteral("The input device went away while recording. Connect a microphone and try "
                                     "again, or pick another input in the sound settings of the desktop."));
    EXPECT_TRUE(pumpUntil([&] { return item("errorMessage")->isVisible(); }, 5000ms));
    // The detail text is far longer than two lines of the card, so this shows the limit on its
    // lines; the title is cut short instead of wrapping.
    EXPECT_EQ(item("errorMessage")->property("lineCount").toInt(), 2);
    EXPECT_TRUE(item("errorTitle")->property("truncated").toBool());
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-error-long")));
    click(item("errorDismissButton"));
    EXPECT_TRUE(pumpUntil([&] { return dismissals == 1; }, 5000ms));

    // The last argument is true here, and the bolt symbol is checked for that case. The dismissal
    // count runs on from the first card, so this card's button must bring it to 2.
    m_state.showErrorReport(QStringLiteral("Quillo stopped unexpectedly"),
                            QStringLiteral("A report was sent. Details are in the log."), true);
    ASSERT_TRUE(settle(m_window));
    EXPECT_EQ(item("errorReportSymbol")->property("name").toString(), QStringLiteral("bolt.fill"));
    EXPECT_TRUE(saveScreenshot(m_window, QStringLiteral("island-errorReport-crash")));
    click(item("errorReportDismissButton"));
    EXPECT_TRUE(pumpUntil([&] { return dismissals == 2; }, 5000ms));
}

TEST_F(IslandView, BootWithoutMessageReadsStarting)
{
    m_state.showBoot(std::nullopt);
    ASSERT_TRUE(settle(m_window));
    EXPECT_EQ(item("bootText")->property("text").toString(), QStringLiteral("Starting\u2026"));
    m_state.showBoot(QStringLiteral("Preparing the speech model for you"));
    // The property keeps the whole message even though the 160-point pill cannot show it. The cut
    // is made only in drawing, so it is read from the truncated flag and not from the text.
    EXPECT_TRUE(pumpUntil(
        [&] { return item("bootText")->property("text").toString() == QStringLiteral("Preparing the speech model for you"); },
        5000ms));
    EXPECT_TRUE(item("bootText")->property("truncated").toBool());
}

} // namespace
} // namespace quillo::hud
