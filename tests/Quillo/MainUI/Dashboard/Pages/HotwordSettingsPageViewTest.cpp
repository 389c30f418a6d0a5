// The hotword page on a real X display over the real hotword editor model, a
// hotword file and a settings store on a file, all in a temporary folder:
// reloads each time the page comes into view, real typing and pasting with the
// budget bar in its three colours, Import and Export through the real
// clipboard, the two switches writing through and the back button. Writes
// screenshots of the page and of the three budget colours. Skips without a
// display.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PagesViewTest.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/domain/Hotword/HotwordDocument.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/SettingsFileStores.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;

const QColor kAccent = QColor::fromRgbF(0, 122 / 255.0, 1);
const QColor kAmber = QColor::fromRgbF(1, 159 / 255.0, 10 / 255.0);
const QColor kRed = QColor::fromRgbF(1, 107 / 255.0, 107 / 255.0);

domain::HotwordGroup group(const char *name, std::initializer_list<const char *> terms)
{
    domain::HotwordGroup result{Uuid::random(), name, {}, true};
    for (const char *term : terms)
        result.entries.push_back(domain::HotwordEntry{Uuid::random(), term, std::nullopt, true});
    return result;
}

// `count` distinct terms of eight letters, one per line.
QString manyTerms(int count)
{
    QStringList terms;
    for (int i = 0; i < count; ++i)
        terms.append(QStringLiteral("term%1").arg(i, 4, 10, QLatin1Char('0')));
    return terms.join(QLatin1Char('\n'));
}

bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.002 && std::abs(a.greenF() - b.greenF()) < 0.002 &&
           std::abs(a.blueF() - b.blueF()) < 0.002;
}

class HotwordSettingsPageViewTest : public PagesViewTest, protected quillo::testing::SettingsFileStores {
protected:
    void makeModels() override
    {
        model = std::make_unique<viewmodels::HotwordEditorViewModel>(*settings, store, clock);
        model->setShowHotwordSettings(true);
    }

    void releaseModels() override
    {
        model.reset();
        async::drainEvents();
    }

    // Each write moves the file's time on by a second, so the store sees the
    // change even within one tick of the file system.
    void writeFile(const domain::HotwordDocument &document)
    {
        const auto path = folder.path() / "hotwords.json";
        std::ofstream(path) << domain::encodeHotwordDocument(document);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() +
                                                   std::chrono::seconds(++fileWrites));
    }

    void show()
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(showPage(
            QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/HotwordSettingsPageView.qml")),
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(model.get())}}, QSize(720, 560)));
        // The page reloads as it comes into view: wait for the group.
        ASSERT_TRUE(pumpUntil([&] { return model->selectedHotwordGroupID().has_value(); }, 10s));
        ASSERT_TRUE(settleAnimations(view.get()));
    }

    QQuickItem *editor() { return findItem(item("hotwordEditor"), QStringLiteral("editorText")); }
    QQuickItem *bar() { return item("hotwordBudgetBar"); }
    bool barShown() { return bar() && bar()->isVisible(); }
    QString barCount() { return itemText(findItem(bar(), QStringLiteral("statusCount"))); }
    QString barDetail() { return itemText(findItem(bar(), QStringLiteral("statusDetail"))); }
    QColor barTint() { return bar()->property("tint").value<QColor>(); }
    void focusEditor()
    {
        click(item("hotwordEditor"));
        ASSERT_TRUE(pumpUntil([&] { return editor()->hasActiveFocus(); }, 10s));
    }
    void selectAll() { QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier); }
    // Pastes `text` over the editor's whole text with the keyboard.
    void pasteOverAll(const QString &pasted)
    {
        QGuiApplication::clipboard()->setText(pasted);
        focusEditor();
        selectAll();
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    }

    hotword::HotwordStore store{folder.path() / "hotwords.json"};
    std::unique_ptr<viewmodels::HotwordEditorViewModel> model;
    int fileWrites = 0;
};

TEST_F(HotwordSettingsPageViewTest, ThePageReloadsTheFileEachTimeItComesIntoView)
{
    writeFile({{group("Mine", {"Quillo", "Kubernetes"})}});
    show();
    ASSERT_TRUE(pumpUntil([&] { return itemText(editor()) == QStringLiteral("Quillo\nKubernetes"); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("2 terms"));
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("hotword-page");

    // Hidden, the file changes; shown again, the page reads it anew.
    view->rootObject()->setVisible(false);
    writeFile({{group("Mine", {"Quillo", "Kubernetes", "Xvfb"})}});
    view->rootObject()->setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return itemText(editor()) == QStringLiteral("Quillo\nKubernetes\nXvfb"); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("3 terms"));

    // A page made anew over the same model reads it too.
    writeFile({{group("Mine", {"Only"})}});
    show();
    ASSERT_TRUE(pumpUntil([&] { return itemText(editor()) == QStringLiteral("Only"); }, 10s));
}

TEST_F(HotwordSettingsPageViewTest, TypingShowsTheBudgetBarInItsThreeColours)
{
    show();
    EXPECT_FALSE(barShown()) << "no terms, no bar";
    auto *actions = item("hotwordActionRow");
    auto *editorCard = item("hotwordEditor");
    ASSERT_NE(actions, nullptr);
    EXPECT_NEAR(actions->mapToScene({0, 0}).y(), editorCard->mapToScene({0, editorCard->height()}).y() + 12, 1.0)
        << "the action row follows the editor directly";

    focusEditor();
    typeText(view.get(), QStringLiteral("Quillo"));
    EXPECT_EQ(model->hotwordLines(), "Quillo");
    ASSERT_TRUE(pumpUntil([&] { return barShown(); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("1 terms"));
    EXPECT_EQ(barDetail(), QStringLiteral("Prompt budget: 139/8192 chars (2%)."));
    EXPECT_TRUE(sameColour(barTint(), kAccent));
    EXPECT_TRUE(model->hasPendingSave()) << "the model saves the edit itself";
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("hotword-budget-accent");

    // A term typed twice and a line of spaces: counted twice, budgeted once.
    QTest::keyClick(view.get(), Qt::Key_Return);
    typeText(view.get(), QStringLiteral("   "));
    QTest::keyClick(view.get(), Qt::Key_Return);
    typeText(view.get(), QStringLiteral("Quillo"));
    ASSERT_TRUE(pumpUntil([&] { return barCount() == QStringLiteral("2 terms"); }, 10s));
    EXPECT_EQ(barDetail(), QStringLiteral("Prompt budget: 139/8192 chars (2%)."));

    // 600 terms of eight letters: 130 + 600 * 11 = 6730 characters, 82 %.
    pasteOverAll(manyTerms(600));
    ASSERT_TRUE(pumpUntil([&] { return barCount() == QStringLiteral("600 terms"); }, 10s));
    EXPECT_EQ(barDetail(), QStringLiteral("Prompt budget: 6730/8192 chars (82%)."));
    EXPECT_TRUE(model->hotwordBudgetNearLimit());
    EXPECT_TRUE(sameColour(barTint(), kAmber));
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("hotword-budget-amber");

    // 800 terms no longer fit: (8192 - 130) / 11 = 732 do.
    pasteOverAll(manyTerms(800));
    ASSERT_TRUE(pumpUntil([&] { return barCount() == QStringLiteral("800 terms"); }, 10s));
    EXPECT_EQ(barDetail(), QStringLiteral("Prompt budget reached (100%): using 732/800 terms."));
    EXPECT_TRUE(model->hotwordBudgetTruncated());
    EXPECT_TRUE(sameColour(barTint(), kRed));
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("hotword-budget-red");

    // Emptied, the bar goes and the stack closes up.
    focusEditor();
    selectAll();
    QTest::keyClick(view.get(), Qt::Key_Delete);
    ASSERT_TRUE(pumpUntil([&] { return !barShown(); }, 10s));
    EXPECT_EQ(model->hotwordLines(), "");
}

TEST_F(HotwordSettingsPageViewTest, ImportAndExportGoThroughTheClipboardAsPlainText)
{
    writeFile({{group("First", {"B"}), group("Second", {"B", "C"})}});
    show();
    ASSERT_TRUE(pumpUntil([&] { return itemText(editor()) == QStringLiteral("B"); }, 10s));
    QClipboard *clipboard = QGuiApplication::clipboard();

    // A clipboard without text adds nothing.
    clipboard->clear();
    click(item("hotwordImportButton"));
    EXPECT_EQ(model->hotwordLines(), "B");

    clipboard->setText(QStringLiteral("A\n\nB"));
    click(item("hotwordImportButton"));
    ASSERT_TRUE(pumpUntil([&] { return itemText(editor()) == QStringLiteral("B\nA"); }, 10s));
    EXPECT_EQ(barCount(), QStringLiteral("2 terms"));

    // Rich content on the clipboard beforehand is replaced, not joined.
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>old</b>"));
    rich->setText(QStringLiteral("old"));
    clipboard->setMimeData(rich);
    click(item("hotwordExportButton"));
    ASSERT_TRUE(pumpUntil([&] { return clipboard->text() == QStringLiteral("B\nA\nC"); }, 10s));
    const QMimeData *exported = clipboard->mimeData();
    ASSERT_NE(exported, nullptr);
    EXPECT_FALSE(exported->hasHtml());
    EXPECT_TRUE(exported->hasText());
    EXPECT_EQ(itemText(editor()), QStringLiteral("B\nA")) << "the page shows nothing of the export";
}

TEST_F(HotwordSettingsPageViewTest, TheSwitchesWriteThroughAndTheBackButtonClearsTheFlag)
{
    show();
    EXPECT_EQ(itemText(item("subPageTitle")), QStringLiteral("Hotword Correction"));
    auto *correction = findItem(item("hotwordHeader"), QStringLiteral("subPageEnabledToggle"));
    auto *compose = item("hotwordComposeModeToggle");
    ASSERT_NE(correction, nullptr);
    ASSERT_NE(compose, nullptr);
    // On first, so the click turns hotword correction off.
    model->setHotwordCorrectionEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return correction->property("isOn").toBool(); }, 10s));
    const bool composeBefore = settings->disableHotwordsInComposeMode();

    click(correction);
    EXPECT_FALSE(model->hotwordCorrectionEnabled());
    EXPECT_FALSE(settings::SettingsStore(*defaults, providers).hotwordCorrectionEnabled());
    EXPECT_EQ(model->disableHotwordsInComposeMode(), composeBefore) << "the other switch keeps its value";

    // With correction off the compose-mode switch still works, both ways.
    click(compose);
    EXPECT_EQ(model->disableHotwordsInComposeMode(), !composeBefore);
    EXPECT_EQ(settings::SettingsStore(*defaults, providers).disableHotwordsInComposeMode(), !composeBefore);
    ASSERT_TRUE(settleAnimations(view.get()));
    screenshot("hotword-switches-flipped");
    click(compose);
    EXPECT_EQ(settings->disableHotwordsInComposeMode(), composeBefore);
    click(correction);
    EXPECT_TRUE(settings->hotwordCorrectionEnabled());

    click(item("subPageBackButton"));
    EXPECT_FALSE(model->showHotwordSettings());
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
