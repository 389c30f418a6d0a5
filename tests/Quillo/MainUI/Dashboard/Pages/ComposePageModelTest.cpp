// The Compose page's model over a real compose-mode store over real user
// defaults in a temporary settings file: the rows in store order, the
// operations by id text, and the store's changes followed.
#include "quillo/mainui/dashboard/pages/ComposePageModel.h"

#include <QColor>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "quillo/async/ManualClock.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::mainui::dashboard::pages {
namespace {

// The fixed ids of the two built-in modes, in the text form that the rows carry and the model's
// operations take.
const QString kRewriteId = QStringLiteral("00000000-0000-0000-0000-000000000001");
const QString kTranslateId = QStringLiteral("00000000-0000-0000-0000-000000000002");

// Fixture with a chain of objects, each built over the one before: the settings file in the
// folder, the defaults, the store, the model. The members are declared in that order so that they
// are destroyed from the model back to the folder.
class ComposePageModelTest : public ::testing::Test {
protected:
    // Closes everything and opens it again over the same file, as at a restart.
    void reopen()
    {
        // Taken down from the top, since the model refers to the store and the store to the
        // defaults.
        model.reset();
        store.reset();
        // The first call comes from SetUp(), when there are no defaults to flush yet. On later
        // calls the flush must come before openFile below: the new defaults are read before the
        // assignment destroys the old ones, so a write at destruction would come too late.
        if (defaults) {
            ASSERT_TRUE(defaults->flush().has_value());
        }
        defaults = settings::UserDefaults::openFile(folder.path() / "settings.json", clock);
        store = std::make_unique<rewrite::ComposeModeStore>(*defaults);
        model = std::make_unique<ComposePageModel>(*store);
    }
    void SetUp() override { reopen(); }

    // The index must be within rows(), because at() does not allow for one outside it. Tests that
    // depend on the number of rows therefore assert the size first.
    QVariantMap row(int index) const { return model->rows().at(index).toMap(); }
    QStringList names() const
    {
        QStringList names;
        for (const QVariant &row : model->rows())
            names.append(row.toMap().value(QStringLiteral("name")).toString());
        return names;
    }
    // Name of the first row marked as selected, or an empty string if no row is, so comparing it
    // with a mode's name also proves that a selection exists.
    QString selectedName() const
    {
        for (const QVariant &row : model->rows())
            if (row.toMap().value(QStringLiteral("isSelected")).toBool())
                return row.toMap().value(QStringLiteral("name")).toString();
        return {};
    }

    testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults;
    std::unique_ptr<rewrite::ComposeModeStore> store;
    std::unique_ptr<ComposePageModel> model;
};

TEST_F(ComposePageModelTest, TheBuiltInModesComeFirstWithRewriteSelected)
{
    ASSERT_EQ(model->rows().size(), 2);
    // Compares the entire map, so a key that is added, dropped or renamed fails here as well as a
    // changed value. The other tests look at single keys.
    EXPECT_EQ(row(0), (QVariantMap{{QStringLiteral("id"), kRewriteId},
                                   {QStringLiteral("name"), QStringLiteral("Rewrite")},
                                   {QStringLiteral("systemPrompt"), QString::fromStdString(ComposeMode::rewrite().systemPrompt)},
                                   {QStringLiteral("colorHex"), QStringLiteral("#FFFFFF")},
                                   {QStringLiteral("isBuiltin"), true},
                                   {QStringLiteral("isSelected"), true},
                                   {QStringLiteral("markerSymbol"), QStringLiteral("pencil.line")},
                                   {QStringLiteral("markerColor"), QColor(255, 255, 255)}}));
    EXPECT_EQ(row(1).value(QStringLiteral("name")).toString(), QString::fromUtf8("Translate (→ EN)"));
    EXPECT_EQ(row(1).value(QStringLiteral("markerSymbol")).toString(), QStringLiteral("textformat.abc"));
    EXPECT_EQ(row(1).value(QStringLiteral("markerColor")).value<QColor>(), QColor(0, 122, 255));
    EXPECT_FALSE(row(1).value(QStringLiteral("isSelected")).toBool());
}

TEST_F(ComposePageModelTest, AnAddedModeComesLastUnselectedAndIsKept)
{
    QSignalSpy rowsChanged(model.get(), &ComposePageModel::rowsChanged);
    model->addMode(QStringLiteral("Formal"), QStringLiteral("Be formal.\nAlways."), QStringLiteral("#5856D6"));
    // Asks for at least one signal and not an exact number; the test cares that listeners hear of
    // the new row, not how often.
    EXPECT_GE(rowsChanged.count(), 1);
    ASSERT_EQ(model->rows().size(), 3);
    EXPECT_EQ(row(2).value(QStringLiteral("name")).toString(), QStringLiteral("Formal"));
    EXPECT_EQ(row(2).value(QStringLiteral("systemPrompt")).toString(), QStringLiteral("Be formal.\nAlways."));
    EXPECT_EQ(row(2).value(QStringLiteral("colorHex")).toString(), QStringLiteral("#5856D6"));
    EXPECT_FALSE(row(2).value(QStringLiteral("isBuiltin")).toBool());
    // A user's mode has no symbol, which is how the page knows to draw a dot in the mode's colour.
    EXPECT_EQ(row(2).value(QStringLiteral("markerSymbol")).toString(), QString());
    EXPECT_EQ(selectedName(), QStringLiteral("Rewrite"));

    // Destroys the model that the spy above was watching, so its count says nothing about what
    // follows. The checks below read a new model that was filled from the file alone.
    reopen();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Rewrite"), QString::fromUtf8("Translate (→ EN)"),
                                    QStringLiteral("Formal")}));
    EXPECT_EQ(selectedName(), QStringLiteral("Rewrite"));
}

TEST_F(ComposePageModelTest, SelectingByIdTextInEitherCase)
{
    model->addMode(QStringLiteral("Formal"), QStringLiteral("Be formal."), QStringLiteral("#5856D6"));
    const QString id = row(2).value(QStringLiteral("id")).toString();
    // The lower-case form is used here and the unchanged text further down; both must find the
    // same mode.
    model->select(id.toLower());
    EXPECT_EQ(selectedName(), QStringLiteral("Formal"));
    EXPECT_TRUE(row(2).value(QStringLiteral("isSelected")).toBool());
    EXPECT_FALSE(row(0).value(QStringLiteral("isSelected")).toBool());

    // Selecting the selected mode again tells nobody.
    QSignalSpy rowsChanged(model.get(), &ComposePageModel::rowsChanged);
    // The spy was created after the first selection, so the expected count is 0 and not 1.
    model->select(id);
    EXPECT_EQ(rowsChanged.count(), 0);

    // An id that names no mode, and one that is no id, change nothing.
    model->select(QStringLiteral("12345678-1234-1234-1234-123456789ABC"));
    model->select(QStringLiteral("Rewrite"));
    EXPECT_EQ(selectedName(), QStringLiteral("Formal"));
    EXPECT_EQ(rowsChanged.count(), 0);

    model->select(kTranslateId);
    EXPECT_EQ(selectedName(), QString::fromUtf8("Translate (→ EN)"));
}

TEST_F(ComposePageModelTest, UpdatingChangesOnlyAUsersMode)
{
    model->addMode(QStringLiteral("Formal"), QStringLiteral("Be formal."), QStringLiteral("#5856D6"));
    const QString id = row(2).value(QStringLiteral("id")).toString();
    // The bad colour text is on purpose: the model stores it as given, and only the marker's
    // colour falls back to orange, 255, 159, 10.
    model->updateMode(id, QStringLiteral("Casual"), QStringLiteral("Be casual."), QStringLiteral("not a colour"));
    EXPECT_EQ(row(2).value(QStringLiteral("name")).toString(), QStringLiteral("Casual"));
    EXPECT_EQ(row(2).value(QStringLiteral("systemPrompt")).toString(), QStringLiteral("Be casual."));
    EXPECT_EQ(row(2).value(QStringLiteral("colorHex")).toString(), QStringLiteral("not a colour"));
    EXPECT_EQ(row(2).value(QStringLiteral("markerColor")).value<QColor>(), QColor(255, 159, 10));

    // A copy of the rows to compare with after two updates that must do nothing: one names a
    // built-in mode, the other passes text that is no id.
    const QVariantList before = model->rows();
    model->updateMode(kRewriteId, QStringLiteral("Mine"), QStringLiteral("p"), QStringLiteral("#000000"));
    model->updateMode(QStringLiteral("bad"), QStringLiteral("Mine"), QStringLiteral("p"), QStringLiteral("#000000"));
    EXPECT_EQ(model->rows(), before);
}

TEST_F(ComposePageModelTest, DeletingTheSelectedModeLeavesRewriteSelected)
{
    model->addMode(QStringLiteral("Formal"), QStringLiteral("Be formal."), QStringLiteral("#5856D6"));
    model->addMode(QStringLiteral("Casual"), QStringLiteral("Be casual."), QStringLiteral("#34C759"));
    // The built-in modes take rows 0 and 1 and new modes are appended, so row 2 is "Formal", the
    // first one added. Its id is kept because the row is gone after the deletion.
    const QString formal = row(2).value(QStringLiteral("id")).toString();
    // The mode has to be selected when it is deleted; otherwise the selection would not have to
    // move and the test would prove nothing.
    model->select(formal);
    model->deleteMode(formal);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Rewrite"), QString::fromUtf8("Translate (→ EN)"),
                                    QStringLiteral("Casual")}));
    EXPECT_EQ(selectedName(), QStringLiteral("Rewrite"));

    // Built-in modes stay.
    model->deleteMode(kTranslateId);
    // Two built-in modes and "Casual" remain, the same number as before the refused deletion.
    EXPECT_EQ(model->rows().size(), 3);

    // Reopening shows that the deletion and the move of the selection to Rewrite were both saved,
    // not just changed in memory.
    reopen();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Rewrite"), QString::fromUtf8("Translate (→ EN)"),
                                    QStringLiteral("Casual")}));
    EXPECT_EQ(selectedName(), QStringLiteral("Rewrite"));
}

TEST_F(ComposePageModelTest, ChangesMadeElsewhereReachTheRows)
{
    QSignalSpy rowsChanged(model.get(), &ComposePageModel::rowsChanged);
    store->addMode("Elsewhere", "prompt", "#FF2D55");
    // The change goes through the store, not the model, and no events are run in between, so the
    // signal must arrive during the call. One change gives exactly one signal, and the selection
    // below brings the total to 2.
    ASSERT_EQ(rowsChanged.count(), 1);
    EXPECT_EQ(names().last(), QStringLiteral("Elsewhere"));
    store->selectMode(ComposeMode::translate().id);
    EXPECT_EQ(rowsChanged.count(), 2);
    EXPECT_EQ(selectedName(), QString::fromUtf8("Translate (→ EN)"));
}

TEST_F(ComposePageModelTest, WithoutAStoreThereAreNoRowsAndNothingHappens)
{
    // Made without a store, so each operation has to be a harmless no-op instead of reaching
    // through a missing store.
    ComposePageModel empty;
    EXPECT_TRUE(empty.rows().isEmpty());
    empty.addMode(QStringLiteral("Formal"), QStringLiteral("Be formal."), QStringLiteral("#5856D6"));
    empty.select(kTranslateId);
    EXPECT_TRUE(empty.rows().isEmpty());
    // An object that is no dashboard gives no store either.
    QObject other;
    empty.setDashboard(&other);
    EXPECT_TRUE(empty.rows().isEmpty());
    // The fixture's own store still holds just its two built-in modes, so nothing added through
    // the empty model ended up there.
    EXPECT_EQ(store->modes().size(), 2u);
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
