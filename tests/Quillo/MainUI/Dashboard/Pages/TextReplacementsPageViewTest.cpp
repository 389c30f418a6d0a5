// The text-replacement page on a real X display over the real settings model
// and a settings store on a file in a temporary folder: real typing stores the
// rules at once, the validation bar comes and goes with faulty lines, the
// switch writes through, and the back button clears the page's flag. Writes
// screenshots of the page and of the validation bar. Skips without a display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PagesViewTest.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/SettingsFileStores.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;

using domain::TextReplacementMessages::kMissingLeftSide;
using domain::TextReplacementMessages::kMissingSeparator;

class TextReplacementsPageViewTest : public PagesViewTest, protected quillo::testing::SettingsFileStores {
protected:
    void makeModels() override
    {
        model = std::make_unique<viewmodels::TranscribeSettingsViewModel>(*settings);
        model->setShowTextReplacements(true);
    }

    void releaseModels() override
    {
        model.reset();
        async::drainEvents();
    }

    void show()
    {
        ASSERT_TRUE(showPage(
            QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/TextReplacementsPageView.qml")),
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(model.get())}}, QSize(720, 520)));
        ASSERT_TRUE(settleAnimations(view.get()));
    }

    QQuickItem *editor() { return findItem(item("textReplacementsEditor"), QStringLiteral("editorText")); }
    QQuickItem *bar() { return item("textReplacementsValidationBar"); }
    bool barShown() { return bar() && bar()->isVisible(); }
    QString barCount() { return itemText(findItem(bar(), QStringLiteral("statusCount"))); }
    QString barDetail() { return itemText(findItem(bar(), QStringLiteral("statusDetail"))); }

    // Focuses the editor with a click and replaces its whole text by typing.
    void retype(const QString &typed)
    {
        click(item("textReplacementsEditor"));
        ASSERT_TRUE(pumpUntil([&] { return editor()->hasActiveFocus(); }, 10s));
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_Delete);
        typeText(view.get(), typed);
    }
    void type(const QString &typed) { typeText(view.get(), typed); }
    void enter() { QTest::keyClick(view.get(), Qt::Key_Return); }
    // What the settings file holds.
    std::string stored()
    {
        return defaults->string(settings::SettingsKeys::textReplacementDSL).value_or("<none>");
    }

    std::unique_ptr<viewmodels::TranscribeSettingsViewModel> model;
};

TEST_F(TextReplacementsPageViewTest, TypingStoresTheRulesAtOnceAndTheBarFollowsTheFaults)
{
    show();
    EXPECT_EQ(itemText(editor()), QString::fromStdString(domain::TextReplacementEngine::defaultPunctuationDSL()));
    EXPECT_FALSE(barShown()) << "the default rules parse";
    screenshot("text-replacements-page");

    retype(QString());
    EXPECT_EQ(settings->textReplacementDSL(), "");
    EXPECT_EQ(stored(), "") << "cleared text is stored";
    EXPECT_FALSE(barShown());

    type(QStringLiteral("teh -> the"));
    EXPECT_EQ(stored(), "teh -> the");
    enter();
    type(QStringLiteral("\t broken line"));
    EXPECT_EQ(stored(), "teh -> the\n\t broken line");
    EXPECT_EQ(model->textReplacementRules(), "teh -> the\n\t broken line");
    ASSERT_TRUE(pumpUntil([&] { return barShown(); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("1 error"));
    EXPECT_EQ(barDetail(), QStringLiteral("\"broken line\" \u2014 ") + QString::fromUtf8(kMissingSeparator));
    screenshot("text-replacements-validation-one");

    // A second fault is counted; the first stays the one in detail.
    enter();
    type(QStringLiteral("-> nothing"));
    ASSERT_TRUE(pumpUntil([&] { return barCount() == QStringLiteral("2 errors"); }, 10s));
    EXPECT_EQ(barDetail(), QStringLiteral("\"broken line\" \u2014 ") + QString::fromUtf8(kMissingSeparator));
    screenshot("text-replacements-validation-two");

    // With the first fault gone, the other one is detailed.
    retype(QStringLiteral("a -> b"));
    enter();
    type(QStringLiteral("-> nothing"));
    ASSERT_TRUE(pumpUntil([&] { return barCount() == QStringLiteral("1 error"); }, 10s));
    EXPECT_EQ(barDetail(), QStringLiteral("\"-> nothing\" \u2014 ") + QString::fromUtf8(kMissingLeftSide));

    retype(QStringLiteral("a -> b"));
    ASSERT_TRUE(pumpUntil([&] { return !barShown(); }, 10s));
    EXPECT_EQ(stored(), "a -> b");
}

TEST_F(TextReplacementsPageViewTest, ALongFaultyLineIsCutAndTheBarStaysWithTheStageOff)
{
    model->setTextReplacementRules("ok -> fine\nthis line is far too long to be quoted in full here");
    show();
    ASSERT_TRUE(barShown());
    EXPECT_EQ(barDetail(), QStringLiteral("\"this line is far too long to be quoted i\u2026\" \u2014 ") +
                               QString::fromUtf8(kMissingSeparator));

    // Off whichever way it was: faults show either way.
    if (settings->textReplacementEnabled())
        model->setTextReplacementsEnabled(false);
    auto *toggle = findItem(item("textReplacementsHeader"), QStringLiteral("subPageEnabledToggle"));
    click(toggle);
    EXPECT_TRUE(model->textReplacementsEnabled());
    EXPECT_TRUE(settings::SettingsStore(*defaults, providers).textReplacementEnabled());
    EXPECT_TRUE(barShown());
    click(toggle);
    EXPECT_FALSE(model->textReplacementsEnabled());
    EXPECT_FALSE(settings::SettingsStore(*defaults, providers).textReplacementEnabled());
    EXPECT_TRUE(barShown()) << "faults show whether the stage is on or off";
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("text-replacements-stage-off");

    // With CR LF line ends the quote falls on the empty piece between them:
    // the message stands alone.
    model->setTextReplacementRules("a -> b\r\nbroken\r\n");
    ASSERT_TRUE(pumpUntil([&] { return barDetail() == QString::fromUtf8(kMissingSeparator); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("1 error"));
    EXPECT_EQ(stored(), "a -> b\r\nbroken\r\n") << "showing a text is no edit of it";
}

TEST_F(TextReplacementsPageViewTest, TheBackButtonClearsThePageFlag)
{
    show();
    EXPECT_EQ(itemText(item("subPageTitle")), QStringLiteral("Text Replacement Rules"));
    click(item("subPageBackButton"));
    EXPECT_FALSE(model->showTextReplacements());
    // Once more changes nothing.
    click(item("subPageBackButton"));
    EXPECT_FALSE(model->showTextReplacements());
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
