// The engine card on a real X display, driven by real mouse clicks: default
// texts, the looks of each situation, the badges of each tone, the expanded
// section's indentation and a tap counted once whatever the state. Writes
// screenshots. Skips without a display.
#include <QQmlEngine>
#include <QtMath>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "PagesViewTest.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;

// Loads a small scene with one card per map given to show(), so each test can put several
// situations side by side. Cards are then found by their index and their parts by object name
// within the card. Clicks go to the window at scene positions, and the scene answers with a
// `tapped` signal carrying the card's index, which the `taps` spy records. Positions and sizes are
// read only after settle(), since cards change height when they expand.
class EngineCardView : public PagesViewTest {
protected:
    void show(const QVariantList &cards)
    {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        // The window follows the size of the scene, which is what settle() waits for.
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        // Has to come before setSource(), because initial properties are applied while the root
        // object is being created.
        view->setInitialProperties({{QStringLiteral("cards"), cards}});
        view->setSource(QUrl::fromLocalFile(QStringLiteral(QUILLO_ENGINE_CARD_SCENE)));
        // These failures are non-fatal, so every load error is listed before the check of the root
        // object ends the helper.
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        // The spy needs an existing root object to connect to, and starts before the window is
        // shown so that no tap is missed.
        taps = std::make_unique<QSignalSpy>(view->rootObject(), SIGNAL(tapped(int)));
        view->setPosition(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }

    // Animations ended and the window grown or shrunk to the scene.
    void settle()
    {
        ASSERT_TRUE(settleAnimations(view.get()));
        // A window has a whole number of pixels while the scene's height can be fractional, so it
        // is rounded up: a scene 250.5 high gives a window of 251.
        ASSERT_TRUE(pumpUntil([&] { return view->height() == qCeil(view->rootObject()->height()); }, 10s));
    }
    QQuickItem *card(int index) { return findItem(view.get(), QStringLiteral("engineCard_%1").arg(index)); }
    static QQuickItem *in(QQuickItem *root, const char *name) { return findItem(root, QString::fromLatin1(name)); }
    static QColor colour(QQuickItem *item, const char *property) { return item->property(property).value<QColor>(); }
    // `local` is in the target's own coordinates and is mapped to the scene, so callers need not
    // know where the card lies in the window.
    void clickAt(QQuickItem *target, QPointF local)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, target->mapToScene(local).toPoint());
    }
    void click(QQuickItem *target) { clickAt(target, QPointF(target->width() / 2, target->height() / 2)); }

    // Watches the root object of the inherited view, and as a member of the derived class is
    // destroyed before it.
    std::unique_ptr<QSignalSpy> taps;
};

// Returns its argument unchanged; it is there to give a braced list of pairs the type QVariantMap
// inside the list of cards.
QVariantMap cardOf(QVariantMap fields) { return fields; }

TEST_F(EngineCardView, CollapsedCardsShowNamesMarksAndBadges)
{
    // Keys left out take the scene's defaults, so the second card is plain and usable. The third
    // shows that a given title replaces the engine's default name.
    show({cardOf({{"engine", "mlx"}, {"isSelected", true}}),
          cardOf({{"engine", "dashscope"}}),
          cardOf({{"engine", "volcengine"}, {"title", "My Ondrix"}})});
    EXPECT_EQ(itemText(in(card(0), "engineCardTitle")), QStringLiteral("On-device"));
    EXPECT_EQ(itemText(in(card(1), "engineCardTitle")), QStringLiteral("Lirant"));
    EXPECT_EQ(itemText(in(card(2), "engineCardTitle")), QStringLiteral("My Ondrix"));

    EXPECT_TRUE(shown(in(card(0), "activeBadge")));
    EXPECT_TRUE(shown(in(card(0), "engineCardRadioDot")));
    // The selected card's border is 1.5 wide instead of 1. It is read through the grouped `border`
    // object.
    EXPECT_EQ(in(card(0), "engineCardBackground")->property("border").value<QObject *>()->property("width").toReal(),
              1.5);
    for (int i : {1, 2}) {
        EXPECT_FALSE(shown(in(card(i), "activeBadge"))) << i;
        EXPECT_FALSE(shown(in(card(i), "engineCardRadioDot"))) << i;
        EXPECT_FALSE(shown(in(card(i), "engineStatusBadge"))) << i;
        EXPECT_FALSE(shown(in(card(i), "unavailableBadge"))) << i;
        EXPECT_DOUBLE_EQ(card(i)->opacity(), 1.0);
    }
    for (int i : {0, 1, 2})
        EXPECT_FALSE(shown(in(card(i), "engineCardDescription"))) << "collapsed " << i;
    screenshot("engine-card-collapsed");
}

TEST_F(EngineCardView, ExpandingShowsTheIndentedDescriptionAndContent)
{
    show({cardOf({{"engine", "dashscope"}, {"isSelected", true}}), cardOf({{"engine", "mlx"}})});
    view->rootObject()->setProperty("expandAll", true);
    ASSERT_TRUE(pumpUntil([&] { return shown(in(card(0), "engineCardDescription")); }, 10s));
    // The description becomes visible before the expansion has finished, so positions are measured
    // only once the cards have stopped growing.
    settle();
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        auto *header = in(card(i), "engineCardHeader");
        auto *description = in(card(i), "engineCardDescription");
        auto *content = in(card(i), "sampleContent");
        ASSERT_TRUE(header && description && content);
        // The bottom left corner of the header in the card's own coordinates; the offsets below
        // are counted from it.
        const QPointF headerAt = header->mapToItem(card(i), QPointF(0, header->height()));
        const QPointF descriptionAt = description->mapToItem(card(i), QPointF(0, 0));
        const QPointF contentAt = content->mapToItem(card(i), QPointF(0, 0));
        // Description and content share an indent of 28 from the header. The description starts 8
        // below the header, and the content 12 below the end of the description, however many
        // lines that takes.
        EXPECT_NEAR(descriptionAt.x() - headerAt.x(), 28, 0.5);
        EXPECT_NEAR(descriptionAt.y() - headerAt.y(), 8, 0.5);
        EXPECT_NEAR(contentAt.x() - headerAt.x(), 28, 0.5);
        EXPECT_NEAR(contentAt.y() - (descriptionAt.y() + description->height()), 12, 0.5);
        EXPECT_TRUE(shown(content));
    }
    EXPECT_EQ(itemText(in(card(0), "engineCardDescription")),
              QStringLiteral("Fast, lightweight streaming for everyday dictation."));
    EXPECT_EQ(itemText(in(card(1), "engineCardDescription")),
              QStringLiteral("Local inference on the CPU with OpenBLAS. Private, no API key needed."));
    screenshot("engine-card-expanded");

    view->rootObject()->setProperty("expandAll", false);
    ASSERT_TRUE(pumpUntil([&] { return !shown(in(card(0), "engineCardDescription")); }, 10s));
    settle();
    // The second card has to collapse as well, although only the first was waited for.
    EXPECT_FALSE(shown(in(card(1), "sampleContent")));
}

TEST_F(EngineCardView, UnavailableAndLockedCardsAreDimmedButStillTapped)
{
    // The cards in order: selected but unavailable, unavailable with a status, selected under a
    // lock, and not selected under a lock.
    show({cardOf({{"engine", "mlx"}, {"isSelected", true}, {"isUnavailable", true}}),
          cardOf({{"engine", "mlx"}, {"isUnavailable", true}, {"statusLabel", "Preparing"}}),
          cardOf({{"engine", "dashscope"}, {"isSelected", true}, {"isSwitchLocked", true}}),
          cardOf({{"engine", "volcengine"}, {"isSwitchLocked", true}})});
    // Selected but unavailable: no accent, no dot, no "Active", half opacity, the "Unavailable" badge.
    EXPECT_DOUBLE_EQ(card(0)->opacity(), 0.5);
    EXPECT_FALSE(shown(in(card(0), "activeBadge")));
    EXPECT_FALSE(shown(in(card(0), "engineCardRadioDot")));
    EXPECT_TRUE(shown(in(card(0), "unavailableBadge")));
    EXPECT_EQ(itemText(in(card(0), "unavailableBadgeText")), QStringLiteral("Unavailable"));
    // With a status label only the status badge shows.
    EXPECT_TRUE(shown(in(card(1), "engineStatusBadge")));
    EXPECT_FALSE(shown(in(card(1), "unavailableBadge")));
    // A locked switch keeps the selected card's full look and dims the others.
    EXPECT_DOUBLE_EQ(card(2)->opacity(), 1.0);
    EXPECT_TRUE(shown(in(card(2), "activeBadge")));
    EXPECT_DOUBLE_EQ(card(3)->opacity(), 0.5);
    screenshot("engine-card-unavailable-and-locked");

    // A tap on each card (dimmed or not), and one on a gap of the header row, counts once.
    for (int i = 0; i < 4; ++i)
        click(card(i));
    // A point 12 pixels from the right edge at half height, where the header has no text; it has
    // to reach the card like any other point.
    clickAt(card(3), QPointF(card(3)->width() - 12, card(3)->height() / 2));
    // Four clicks on centres and one on the gap make five. The check is fatal because the loop
    // below reads exactly five entries; a tap reported twice would fail here too.
    ASSERT_EQ(taps->count(), 5);
    const int expected[] = {0, 1, 2, 3, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(taps->at(i).at(0).toInt(), expected[i]);
}

TEST_F(EngineCardView, StatusBadgeOfEachTone)
{
    show({cardOf({{"engine", "dashscope"}, {"isSelected", true}, {"statusLabel", "Ready"}, {"statusTone", "neutral"}}),
          cardOf({{"engine", "dashscope"}, {"statusLabel", "Unavailable"}, {"statusTone", "warning"}}),
          cardOf({{"engine", "volcengine"}, {"statusLabel", "Session expired"}, {"statusTone", "danger"}}),
          cardOf({{"engine", "volcengine"}, {"statusLabel", "Connected"}, {"statusTone", "success"}})});
    // The expected colours are written out as fractions of 255, independent of the tokens the card
    // uses.
    const QColor amber = QColor::fromRgbF(1, 159 / 255.0, 10 / 255.0);
    const QColor red = QColor::fromRgbF(1, 107 / 255.0, 107 / 255.0);
    const QColor green = QColor::fromRgbF(52 / 255.0, 199 / 255.0, 89 / 255.0);
    // Text and plate share one base colour and differ in alpha alone, so a single colour and two
    // alphas describe a badge.
    struct Row {
        int index;
        const char *label;
        QColor text;
        double textAlpha, plateAlpha;
    };
    const Row rows[] = {{0, "Ready", Qt::white, 0.58, 0.08},
                        {1, "Unavailable", amber, 1, 0.12},
                        {2, "Session expired", red, 1, 0.14},
                        {3, "Connected", green, 1, 0.14}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        auto *badge = in(card(row.index), "engineStatusBadge");
        ASSERT_TRUE(shown(badge));
        auto *label = in(badge, "engineStatusBadgeText");
        EXPECT_EQ(itemText(label), QString::fromUtf8(row.label));
        const QColor textColour = colour(label, "color");
        const QColor plate = colour(badge, "color");
        EXPECT_NEAR(textColour.redF(), row.text.redF(), 0.01);
        EXPECT_NEAR(textColour.greenF(), row.text.greenF(), 0.01);
        EXPECT_NEAR(textColour.alphaF(), row.textAlpha, 0.01);
        EXPECT_NEAR(plate.redF(), row.text.redF(), 0.01);
        // The tolerance covers rounding to eight bits: 0.08 becomes 20 / 255, about 0.078.
        EXPECT_NEAR(plate.alphaF(), row.plateAlpha, 0.01);
    }
    screenshot("engine-card-badge-tones");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
