/*
 * Sets successive texts on one MorphGlyphModel and checks that glyphs surviving a change keep
 * their rows while single rows come and go around them. Signal spies count the row changes, the Qt
 * model tester aborts on inconsistent signals, and the result is compared with what morphGlyphs
 * gives for the same text.
 */
#include "quillo/hud/MorphGlyphModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillo::hud {
namespace {

TEST(MorphGlyphModel, SurvivingCharactersKeepTheirRows)
{
    MorphGlyphModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setText(QStringLiteral("hello"));
    ASSERT_EQ(model.rowCount(), 5);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    model.setText(QStringLiteral("hello world"));
    EXPECT_EQ(inserted.count(), 6);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(moved.count(), 0);

    // A revised tail: only the changed character goes and comes.
    inserted.clear();
    // The other two spies still stand at 0, so only the insert count had to be cleared. "hello"
    // already holds e1, which makes the new glyph e2.
    model.setText(QStringLiteral("hello worle"));
    EXPECT_EQ(removed.count(), 1); // d1
    EXPECT_EQ(inserted.count(), 1); // e2
    EXPECT_EQ(model.glyphs(), morphGlyphs("hello worle", 0));
}

TEST(MorphGlyphModel, ReorderedCharactersMoveAndTheModelEndsEqualToTheLine)
{
    MorphGlyphModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The model is reused, so each text tests the change from the one before, through rotation,
    // emptying and repeated letters.
    for (const char *text : {"abc", "cab", "bca", "", "xyz", "zyxxyz", "x"}) {
        model.setText(QString::fromUtf8(text));
        EXPECT_EQ(model.glyphs(), morphGlyphs(QString::fromUtf8(text), 0)) << text;
    }
}

TEST(MorphGlyphModel, ConfirmedCountChangesOnlyTheColours)
{
    MorphGlyphModel model;
    model.setText(QStringLiteral("abcdef"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setConfirmedCount(3);
    // One signal for each glyph whose flag flips, here rows 0 to 2.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.confirmedText(), QStringLiteral("abc"));
    EXPECT_EQ(model.provisionalText(), QStringLiteral("def"));
    EXPECT_TRUE(model.data(model.index(2), MorphGlyphModel::IsConfirmedRole).toBool());
    EXPECT_FALSE(model.data(model.index(3), MorphGlyphModel::IsConfirmedRole).toBool());
}

} // namespace
} // namespace quillo::hud
