// The Compose page on a real X display over a real compose-mode store in a
// temporary settings file, driven by real mouse and keyboard events: hovered
// rows and their buttons, selection by a click, delete, and the add and edit
// sheets with typed texts and clicked swatches. Writes screenshots of the
// page, a hovered row and both sheets. Skips without a display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "PagesViewTest.h"
#include "DashboardTestStores.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;

// Every test follows the same path: it seeds the store, calls show() to build a dashboard view
// model over that store and load the page, then sends input events and checks both the items on
// screen and the store. Helpers look items up by object name afresh on each call, because rows and
// sheets come and go while a test runs. Waits go through pumpUntil() with a limit of ten seconds,
// and settle() lets the page come to rest before positions or looks are read. The writes recorded
// by the stores show whether an action reached the settings at all.
class ComposePageViewTest : public PagesViewTest {
protected:
    // The page holds the view model as a bare QObject pointer that does not own it, so nothing on
    // the page may use it once this has run.
    void releaseModels() override
    {
        dashboard.reset();
    }

    // Modes added before this call are on the page from the start. A failed assertion here only
    // leaves this helper, and the test itself goes on.
    void show()
    {
        dashboard = stores.makeDashboard();
        ASSERT_TRUE(showPage(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/ComposePageView.qml")),
                             {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(dashboard.get())}},
                             QSize(720, 560)));
        settle();
        // Discards the writes made by seeding and loading, so that a later takeWrites() reports
        // only what the test itself caused.
        stores.takeWrites();
    }

    rewrite::ComposeModeStore &store() { return stores.composeModes; }
    // Relies on addMode() appending, since it returns the last mode. The reference points into the
    // store's own list, so a test that changes the store afterwards and still needs the mode keeps
    // a copy instead.
    const ComposeMode &addCustom(const char *name, const char *prompt, const char *colorHex)
    {
        store().addMode(name, prompt, colorHex);
        return store().modes().back();
    }

    // Searches the whole view, or only the subtree of `within`. The second form is needed for
    // names that occur once per row, such as the buttons and the checkmark.
    QQuickItem *item(const char *name, QQuickItem *within = nullptr)
    {
        return within ? findItem(within, QString::fromLatin1(name)) : findItem(view.get(), QString::fromLatin1(name));
    }
    QList<QQuickItem *> rows() { return findItems(view.get(), QStringLiteral("composeModeRow")); }
    // Matches the name in the row's mode data exactly and returns the first hit. Null means that
    // no such row exists, which the tests use to see that a deleted mode has left the page.
    QQuickItem *row(const QString &name)
    {
        for (QQuickItem *row : rows())
            if (row->property("mode").toMap().value(QStringLiteral("name")).toString() == name)
                return row;
        return nullptr;
    }
    // Null while no sheet is open; both the waits for opening and the waits for closing rest on
    // this.
    QQuickItem *sheet() { return item("composeModeSheet"); }
    // The target needs an `isHovered` property of its own, as rows and their edit buttons have;
    // with an item that lacks it the wait would run into its limit.
    void hover(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseMove(view.get(), sceneCentre(target));
        ASSERT_TRUE(pumpUntil([&] { return target->property("isHovered").toBool(); }, 10s));
        settle();
    }
    // Parks the pointer five pixels inside the bottom right corner, at (715, 555) in a view of 720
    // by 560, which has to stay clear of the rows.
    void leave()
    {
        QTest::mouseMove(view.get(), QPoint(view->width() - 5, view->height() - 5));
        settle();
    }
    void openAddSheet()
    {
        click(item("composeAddModeButton"));
        ASSERT_TRUE(pumpUntil([&] { return sheet() != nullptr; }, 10s));
        settle();
    }
    // The row must be hovered first, because its buttons are hidden at rest and a hidden button
    // takes no click.
    void openEditSheet(const QString &name)
    {
        hover(row(name));
        click(item("composeModeEditButton", row(name)));
        ASSERT_TRUE(pumpUntil([&] { return sheet() != nullptr; }, 10s));
        settle();
    }
    // A deferred delete is a posted event that plain event processing may hold back outside a
    // running event loop. Each poll therefore delivers these by hand; otherwise a sheet already
    // closed could still be found. Returns false if the sheet is still there after ten seconds.
    bool sheetCloses()
    {
        return pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return sheet() == nullptr;
        }, 10s);
    }
    // Types `keys` into the focused item, one key at a time (line feed as Return).
    void typeKeys(const QString &keys)
    {
        // Keys pass through toLatin1(), so the text must stay within Latin-1; a character such as
        // → would be sent as 0.
        for (const QChar key : keys) {
            if (key == QLatin1Char('\n'))
                QTest::keyClick(view.get(), Qt::Key_Return);
            else
                QTest::keyClick(view.get(), key.toLatin1());
        }
    }
    // Clicks into a field and types `keys` after what it holds.
    void type(const char *field, const QString &keys)
    {
        click(item(field));
        ASSERT_TRUE(pumpUntil([&] { return item(field)->hasActiveFocus(); }, 10s));
        // Control+End goes to the end of the whole text, where End alone would stop at the end of
        // the line that the click landed on. This matters for the prompt, which can have several
        // lines.
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        typeKeys(keys);
    }
    // Empties a field and types `keys`.
    void retype(const char *field, const QString &keys)
    {
        click(item(field));
        ASSERT_TRUE(pumpUntil([&] { return item(field)->hasActiveFocus(); }, 10s));
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        // Deleting the selection as a step of its own empties the field even when `keys` is empty.
        QTest::keyClick(view.get(), Qt::Key_Delete);
        typeKeys(keys);
    }
    // The comparison is case sensitive, so the text must be written as in the palette, for example
    // #34C759. Null when no swatch has it.
    QQuickItem *swatch(const QString &hexText)
    {
        for (QQuickItem *swatch : findItems(view.get(), QStringLiteral("composeModeSwatch")))
            if (swatch->property("hexText").toString() == hexText)
                return swatch;
        return nullptr;
    }
    // Returns every ringed swatch in palette order instead of just one, so a comparison with a
    // single entry also fails when two are ringed or none is.
    QStringList ringed()
    {
        QStringList ringed;
        for (QQuickItem *swatch : findItems(view.get(), QStringLiteral("composeModeSwatch"))) {
            auto *ring = item("composeModeSwatchRing", swatch);
            // A ring item may exist with a transparent border, so the alpha of the border decides.
            // `border` is a grouped property and has to be read as an object before its colour can
            // be reached.
            if (ring && ring->property("border").value<QObject *>()->property("color").value<QColor>().alpha() > 0)
                ringed.append(swatch->property("hexText").toString());
        }
        return ringed;
    }

    // Declared before the dashboard and so destroyed after it, which keeps the stores alive for as
    // long as the view model built from them.
    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard;
};

TEST_F(ComposePageViewTest, TheCardShowsEveryModeWithItsMarkerAndTheSelectedOneChecked)
{
    addCustom("Formal writing", "Make it formal.", "#5856D6");
    // A text that is no colour must not break the row; its dot is expected in QColor(255, 159,
    // 10), which equals #FF9F0A, the swatch ringed by default in the add sheet.
    addCustom("Odd colour", "Whatever.", "not a colour");
    show();

    EXPECT_EQ(itemText(item("pageHeaderTitle")), QStringLiteral("Compose"));
    EXPECT_EQ(itemText(item("pageHeaderSubtitle")), QStringLiteral("AI-powered text rewriting modes"));
    EXPECT_EQ(itemText(item("sectionLabel")), QStringLiteral("MODES"));
    EXPECT_EQ(itemText(item("composeHint")),
              QStringLiteral("Select a mode to change how Compose processes your voice input.\n"
                             "Double-tap your hotkey to activate Compose."));

    QStringList names;
    for (QQuickItem *row : rows())
        names.append(itemText(item("composeModeRowName", row)));
    // Built-in modes come first, then custom ones in the order they were added.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Rewrite"), QString::fromUtf8("Translate (→ EN)"),
                                  QStringLiteral("Formal writing"), QStringLiteral("Odd colour")}));

    // The expected marker of one row: built-in modes show a named symbol, custom ones a plain dot
    // in their own colour. `symbolName` is compared only when `symbol` is true.
    struct Marker {
        const char *name;
        bool symbol;
        QString symbolName;
        QColor color;
    };
    for (const Marker &m : {Marker{"Rewrite", true, QStringLiteral("pencil.line"), QColor(255, 255, 255)},
                            Marker{"Translate (→ EN)", true, QStringLiteral("textformat.abc"), QColor(0, 122, 255)},
                            Marker{"Formal writing", false, QString(), QColor(0x58, 0x56, 0xD6)},
                            Marker{"Odd colour", false, QString(), QColor(255, 159, 10)}}) {
        SCOPED_TRACE(m.name);
        QQuickItem *r = row(QString::fromUtf8(m.name));
        ASSERT_NE(r, nullptr);
        QQuickItem *symbol = item("composeModeMarkerSymbol", r);
        QQuickItem *dot = item("composeModeMarkerDot", r);
        EXPECT_EQ(shown(symbol), m.symbol);
        EXPECT_EQ(shown(dot), !m.symbol);
        QQuickItem *marker = m.symbol ? symbol : dot;
        // rgb() leaves the alpha out, so only the three colour channels are compared.
        EXPECT_EQ(marker->property("color").value<QColor>().rgb(), m.color.rgb());
        if (m.symbol) {
            EXPECT_EQ(symbol->property("name").toString(), m.symbolName);
        }
        // Only the selected mode is checked; no row shows buttons at rest.
        EXPECT_EQ(shown(item("composeModeCheckmark", r)), QString::fromUtf8(m.name) == QLatin1String("Rewrite"));
        EXPECT_FALSE(shown(item("composeModeRowActions", r)));
    }

    // The divider and "Add mode" follow the last row inside the card.
    QQuickItem *divider = item("composeModeDivider");
    QQuickItem *add = item("composeAddModeButton");
    ASSERT_NE(divider, nullptr);
    ASSERT_NE(add, nullptr);
    const QQuickItem *last = row(QStringLiteral("Odd colour"));
    // Half a pixel of slack absorbs fractional layout positions; beyond that the divider may not
    // overlap the last row.
    EXPECT_GE(divider->mapToScene({0, 0}).y(), last->mapToScene({0, last->height()}).y() - 0.5);
    EXPECT_GT(add->mapToScene({0, 0}).y(), divider->mapToScene({0, 0}).y());
    EXPECT_DOUBLE_EQ(divider->width(), item("composeModeCard")->width() - 24);
    screenshot("compose-page");
}

TEST_F(ComposePageViewTest, AHoveredBuiltInRowIsHighlightedWithoutButtons)
{
    show();
    QQuickItem *translate = row(QString::fromUtf8("Translate (→ EN)"));
    hover(translate);
    // The highlight is a fill at four percent: 0.04 * 255 is 10.2, which rounds to an alpha of 10.
    EXPECT_EQ(translate->property("color").value<QColor>().alpha(), qRound(0.04 * 255));
    // A built-in mode can be neither edited nor deleted here, so hovering must not bring up the
    // buttons.
    EXPECT_FALSE(shown(item("composeModeRowActions", translate)));
    leave();
    EXPECT_EQ(translate->property("color").value<QColor>().alpha(), 0);
}

TEST_F(ComposePageViewTest, AHoveredCustomRowShowsEditAndDeleteBeforeTheCheckmark)
{
    // A reference is enough, as only the id is read from it, before anything else changes the
    // store.
    const ComposeMode &formal = addCustom("Formal writing", "Make it formal.", "#5856D6");
    store().selectMode(formal.id);
    show();
    QQuickItem *r = row(QStringLiteral("Formal writing"));
    // Taken before the hover, so that the later comparison proves that buttons appearing do not
    // make the row jump.
    const qreal restingHeight = r->height();
    hover(r);
    QQuickItem *edit = item("composeModeEditButton", r);
    QQuickItem *remove = item("composeModeDeleteButton", r);
    QQuickItem *check = item("composeModeCheckmark", r);
    ASSERT_TRUE(shown(edit));
    ASSERT_TRUE(shown(remove));
    ASSERT_TRUE(shown(check));
    EXPECT_LT(edit->mapToScene({0, 0}).x(), remove->mapToScene({0, 0}).x());
    // Compares the right edge of the delete button with the left edge of the checkmark, so the two
    // may not overlap either.
    EXPECT_LT(remove->mapToScene({remove->width(), 0}).x(), check->mapToScene({0, 0}).x());
    EXPECT_DOUBLE_EQ(r->height(), restingHeight);
    screenshot("compose-row-hovered");

    // Moving onto a button keeps the row hovered; the button lights up.
    hover(edit);
    EXPECT_TRUE(r->property("isHovered").toBool());
    EXPECT_TRUE(shown(edit));

    leave();
    EXPECT_FALSE(shown(item("composeModeRowActions", r)));
}

TEST_F(ComposePageViewTest, AClickOnARowSelectsItAndAClickOnAButtonDoesNot)
{
    // Copies, because the deletion further down changes the list that a reference would point
    // into.
    const ComposeMode formal = addCustom("Formal writing", "Make it formal.", "#5856D6");
    const ComposeMode casual = addCustom("Casual", "Keep it light.", "#34C759");
    show();
    click(row(QStringLiteral("Formal writing")));
    ASSERT_TRUE(pumpUntil([&] { return store().selectedModeID() == formal.id; }, 10s));
    settle();
    // The clicked row, still under the pointer, stays highlighted.
    EXPECT_TRUE(pumpUntil([&] { return row(QStringLiteral("Formal writing"))->property("isHovered").toBool(); }, 10s));
    EXPECT_TRUE(shown(item("composeModeCheckmark", row(QStringLiteral("Formal writing")))));
    EXPECT_FALSE(shown(item("composeModeCheckmark", row(QStringLiteral("Rewrite")))));

    // The pencil of another row opens its sheet and leaves the selection.
    openEditSheet(QStringLiteral("Casual"));
    EXPECT_EQ(store().selectedModeID(), formal.id);
    click(item("composeModeCancelButton"));
    ASSERT_TRUE(sheetCloses());

    // The trash of another row deletes it at once and leaves the selection.
    hover(row(QStringLiteral("Casual")));
    click(item("composeModeDeleteButton", row(QStringLiteral("Casual"))));
    // Three remain: the two built-in modes and "Formal writing".
    ASSERT_TRUE(pumpUntil([&] { return store().modes().size() == 3; }, 10s));
    EXPECT_EQ(store().modes().back().id, formal.id);
    EXPECT_EQ(store().selectedModeID(), formal.id);
    EXPECT_EQ(row(QStringLiteral("Casual")), nullptr);
    (void)casual;
}

TEST_F(ComposePageViewTest, DeletingTheSelectedModeChecksRewrite)
{
    const ComposeMode formal = addCustom("Formal writing", "Make it formal.", "#5856D6");
    store().selectMode(formal.id);
    show();
    hover(row(QStringLiteral("Formal writing")));
    click(item("composeModeDeleteButton", row(QStringLiteral("Formal writing"))));
    // Waits for the rows and not just for the store, so the checkmark below is read from a page
    // that has already followed the deletion.
    ASSERT_TRUE(pumpUntil([&] { return rows().size() == 2; }, 10s));
    // Deleting the selected mode must not leave the selection on an id that no longer exists; it
    // falls back to the built-in rewrite mode.
    EXPECT_EQ(store().selectedModeID(), ComposeMode::rewrite().id);
    EXPECT_TRUE(shown(item("composeModeCheckmark", row(QStringLiteral("Rewrite")))));
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(ComposePageViewTest, TheAddSheetStoresTheTypedModeLastAndUnselected)
{
    show();
    // Opened with nothing typed, so the checks up to the first type() call describe the sheet's
    // defaults.
    openAddSheet();
    // Over the window's whole content, not inside the page.
    EXPECT_EQ(sheet()->parentItem(), view->contentItem());
    EXPECT_DOUBLE_EQ(sheet()->width(), view->width());
    EXPECT_DOUBLE_EQ(sheet()->height(), view->height());
    QQuickItem *editor = item("composeModeEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_DOUBLE_EQ(editor->width(), 400);
    // The editor is centred to within a pixel: in a window 720 wide, an editor of 400 starts at
    // about 160 and has its middle at 360.
    EXPECT_NEAR(editor->x() + editor->width() / 2, view->width() / 2.0, 1);
    EXPECT_EQ(itemText(item("composeModeEditorTitle")), QStringLiteral("Add Mode"));
    EXPECT_EQ(itemText(item("composeModeSaveLabel")), QStringLiteral("Add"));
    EXPECT_EQ(itemText(item("composeModeNameInput")), QString());
    EXPECT_TRUE(shown(item("composeModeNamePlaceholder")));
    EXPECT_EQ(itemText(item("composeModeNamePlaceholder")), QStringLiteral("e.g. Formal writing"));
    EXPECT_EQ(ringed(), QStringList{QStringLiteral("#FF9F0A")});
    QStringList palette;
    for (QQuickItem *swatch : findItems(view.get(), QStringLiteral("composeModeSwatch")))
        palette.append(swatch->property("hexText").toString());
    EXPECT_EQ(palette, (QStringList{QStringLiteral("#FF9F0A"), QStringLiteral("#5856D6"), QStringLiteral("#FF3B30"),
                                    QStringLiteral("#34C759"), QStringLiteral("#007AFF"), QStringLiteral("#FF2D55"),
                                    QStringLiteral("#5AC8FA"), QStringLiteral("#FFCC00")}));

    // The outer spaces are deliberate: saving must trim them, while the prompt below also has to
    // keep its inner blank line.
    type("composeModeNameInput", QStringLiteral("  Formal writing  "));
    type("composeModePromptInput", QStringLiteral("  Rewrite formally.\n\nKeep names.\n  "));
    click(swatch(QStringLiteral("#FF3B30")));
    // The second click must take the ring away from the first swatch, so that exactly one colour
    // is ringed and stored.
    click(swatch(QStringLiteral("#34C759")));
    ASSERT_TRUE(pumpUntil([&] { return ringed() == QStringList{QStringLiteral("#34C759")}; }, 10s));
    EXPECT_FALSE(shown(item("composeModeNamePlaceholder")));
    settle();
    screenshot("compose-add-sheet");

    click(item("composeModeSaveButton"));
    ASSERT_TRUE(sheetCloses());
    ASSERT_EQ(store().modes().size(), 3u);
    const ComposeMode &added = store().modes().back();
    EXPECT_EQ(added.name, "Formal writing");
    EXPECT_EQ(added.systemPrompt, "Rewrite formally.\n\nKeep names.");
    EXPECT_EQ(added.colorHex, "#34C759");
    EXPECT_FALSE(added.isBuiltin);
    // Adding a mode does not select it.
    EXPECT_EQ(store().selectedModeID(), ComposeMode::rewrite().id);
    ASSERT_TRUE(pumpUntil([&] { return rows().size() == 3; }, 10s));
    EXPECT_EQ(rows().last(), row(QStringLiteral("Formal writing")));
}

TEST_F(ComposePageViewTest, BlankInputKeepsTheSheetOpenAndTheBackdropTakesClicks)
{
    show();
    // A copy of the list, compared at the end to prove that no attempt to save got through.
    const auto before = store().modes();
    openAddSheet();

    // The backdrop lies over the rows: the pointer there lights up nothing and
    // a click there selects nothing.
    QQuickItem *translate = row(QString::fromUtf8("Translate (→ EN)"));
    // A point near the left end of the row, away from the editor in the middle of the window, so
    // that the click meets the backdrop and not a field.
    const QPoint underBackdrop = translate->mapToScene(QPointF(20, translate->height() / 2)).toPoint();
    QTest::mouseMove(view.get(), underBackdrop);
    // A second move by two pixels makes sure the position changes, even if the pointer already
    // stood at the first point.
    QTest::mouseMove(view.get(), underBackdrop + QPoint(2, 0));
    settle();
    EXPECT_FALSE(translate->property("isHovered").toBool());
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, underBackdrop);
    // The first of three refused saves, with both fields empty. Next come a blank name with a good
    // prompt, and then a good name with a prompt of only spaces and line feeds.
    click(item("composeModeSaveButton"));
    EXPECT_EQ(store().selectedModeID(), ComposeMode::rewrite().id);

    type("composeModeNameInput", QStringLiteral("   "));
    type("composeModePromptInput", QStringLiteral("Rewrite formally."));
    click(item("composeModeSaveButton"));
    retype("composeModeNameInput", QStringLiteral("Formal"));
    retype("composeModePromptInput", QStringLiteral("  \n \n  "));
    click(item("composeModeSaveButton"));
    // Return in the name field is no shortcut either.
    click(item("composeModeNameInput"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    // A sheet that stays cannot be waited for, so pending deletes are delivered first; a sheet
    // that had closed by mistake would then be gone before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(itemText(item("composeModeNameInput")), QStringLiteral("Formal"));
    // A refused save leaves the typed text as it was, untrimmed.
    EXPECT_EQ(itemText(item("composeModePromptInput")), QStringLiteral("  \n \n  "));
    EXPECT_EQ(store().modes(), before);
    // Covers everything since show(), so even writing an unchanged list would be noticed.
    EXPECT_EQ(stores.takeWrites().count("composeModes"), 0u);
}

TEST_F(ComposePageViewTest, CancelLeavesTheStoreUntouched)
{
    const ComposeMode formal = addCustom("Formal writing", "Make it formal.", "#5856D6");
    show();
    const auto before = store().modes();

    openAddSheet();
    type("composeModeNameInput", QStringLiteral("Casual"));
    type("composeModePromptInput", QStringLiteral("Keep it light."));
    click(item("composeModeCancelButton"));
    ASSERT_TRUE(sheetCloses());

    openEditSheet(QStringLiteral("Formal writing"));
    retype("composeModeNameInput", QStringLiteral("Changed"));
    click(swatch(QStringLiteral("#FFCC00")));
    click(item("composeModeCancelButton"));
    ASSERT_TRUE(sheetCloses());

    EXPECT_EQ(store().modes(), before);
    EXPECT_EQ(store().selectedModeID(), ComposeMode::rewrite().id);
    // Taken once into a local, so both counts come from the same batch, which spans the two
    // cancelled sheets.
    const auto writes = stores.takeWrites();
    EXPECT_EQ(writes.count("composeModes"), 0u);
    EXPECT_EQ(writes.count("selectedComposeModeId"), 0u);

    // Each opening starts afresh from the mode.
    openEditSheet(QStringLiteral("Formal writing"));
    EXPECT_EQ(itemText(item("composeModeNameInput")), QStringLiteral("Formal writing"));
    EXPECT_EQ(ringed(), QStringList{QStringLiteral("#5856D6")});
    (void)formal;
}

TEST_F(ComposePageViewTest, ThePencilOpensTheEditSheetFilledFromTheMode)
{
    const ComposeMode formal = addCustom("Formal writing", "Make it formal.\nKeep names.", "#5856D6");
    show();
    openEditSheet(QStringLiteral("Formal writing"));
    EXPECT_EQ(itemText(item("composeModeEditorTitle")), QStringLiteral("Edit Mode"));
    EXPECT_EQ(itemText(item("composeModeSaveLabel")), QStringLiteral("Save"));
    EXPECT_EQ(itemText(item("composeModeNameInput")), QStringLiteral("Formal writing"));
    EXPECT_EQ(itemText(item("composeModePromptInput")), QStringLiteral("Make it formal.\nKeep names."));
    EXPECT_EQ(ringed(), QStringList{QStringLiteral("#5856D6")});
    screenshot("compose-edit-sheet");

    // The trailing space shows that editing trims the name just as adding does.
    retype("composeModeNameInput", QStringLiteral("Very formal "));
    click(swatch(QStringLiteral("#007AFF")));
    click(item("composeModeSaveButton"));
    ASSERT_TRUE(sheetCloses());
    ASSERT_EQ(store().modes().size(), 3u);
    // The same id in the same last place, with the count still at three, proves that the mode was
    // changed and not replaced by a new one.
    EXPECT_EQ(store().modes().back().id, formal.id);
    EXPECT_EQ(store().modes().back().name, "Very formal");
    EXPECT_EQ(store().modes().back().systemPrompt, "Make it formal.\nKeep names.");
    EXPECT_EQ(store().modes().back().colorHex, "#007AFF");
    ASSERT_TRUE(pumpUntil([&] { return row(QStringLiteral("Very formal")) != nullptr; }, 10s));
}

TEST_F(ComposePageViewTest, AColourOutsideThePaletteIsKeptWhenNoSwatchIsClicked)
{
    // Names the same colour as the swatch #5856D6, but in lower case.
    const ComposeMode odd = addCustom("Lower case", "Prompt.", "#5856d6");
    show();
    openEditSheet(QStringLiteral("Lower case"));
    // The match is exact: a colour in other letter case rings nothing.
    EXPECT_EQ(ringed(), QStringList{});
    // type() appends, so "Lower case" becomes "Lower case 2" and only the name changes.
    type("composeModeNameInput", QStringLiteral(" 2"));
    click(item("composeModeSaveButton"));
    ASSERT_TRUE(sheetCloses());
    EXPECT_EQ(store().modes().back().id, odd.id);
    EXPECT_EQ(store().modes().back().name, "Lower case 2");
    // Stored letter for letter, without being turned into the palette's upper-case form.
    EXPECT_EQ(store().modes().back().colorHex, "#5856d6");
}

TEST_F(ComposePageViewTest, ALongPromptScrollsInsideTheEditor)
{
    QString prompt;
    for (int line = 1; line <= 30; ++line)
        prompt += QStringLiteral("Line %1\n").arg(line);
    // The temporary string lives until the end of this statement, so the pointer from c_str() is
    // valid throughout the call.
    addCustom("Long", prompt.toStdString().c_str(), "#FF9F0A");
    show();
    openEditSheet(QStringLiteral("Long"));
    QQuickItem *field = item("composeModePromptField");
    QQuickItem *scroll = item("composeModePromptScroll");
    ASSERT_NE(field, nullptr);
    // Thirty lines need more room than the field may take, so it stops growing at 160 and the rest
    // is reached by scrolling.
    EXPECT_DOUBLE_EQ(field->height(), 160);
    EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());

    // An empty prompt keeps the field at its least height.
    click(item("composeModeCancelButton"));
    ASSERT_TRUE(sheetCloses());
    openAddSheet();
    EXPECT_DOUBLE_EQ(item("composeModePromptField")->height(), 100);
}

TEST_F(ComposePageViewTest, AnOpenSheetGoesWithThePage)
{
    show();
    openAddSheet();
    // The sheet's visual parent is the window's content item and not the page, so it does not
    // vanish simply as a visual child; it has to be removed along with the page.
    delete view->rootObject();
    EXPECT_TRUE(sheetCloses());
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
