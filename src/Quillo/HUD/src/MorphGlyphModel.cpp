/*
 * Presents one line of text as a list model with a row per character, so views can animate single
 * characters. A change of text or confirmed count rebuilds the target glyphs with morphGlyphs(),
 * and apply() turns the difference into row removals, moves, inserts and data changes. Rows are
 * matched by glyph id, which lets a character that survives an edit keep its row identity.
 */
#include "quillo/hud/MorphGlyphModel.h"

#include <QSet>

#include <algorithm>

namespace quillo::hud {

MorphGlyphModel::MorphGlyphModel(QObject *parent) : QAbstractListModel(parent) {}

void MorphGlyphModel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The rows are already updated when textChanged goes out.
    apply(morphGlyphs(m_text, m_confirmedCount));
    Q_EMIT textChanged();
}

void MorphGlyphModel::setConfirmedCount(int count)
{
    if (m_confirmedCount == count)
        return;
    m_confirmedCount = count;
    apply(morphGlyphs(m_text, m_confirmedCount));
    Q_EMIT confirmedCountChanged();
}

int MorphGlyphModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_glyphs.size());
}

QVariant MorphGlyphModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const MorphGlyph &glyph = m_glyphs[static_cast<std::size_t>(index.row())];
    switch (role) {
    case GlyphIdRole: return glyph.id;
    case LabelRole: return glyph.label;
    case IsConfirmedRole: return glyph.isConfirmed;
    default: return {};
    }
}

QHash<int, QByteArray> MorphGlyphModel::roleNames() const
{
    return {{GlyphIdRole, "glyphId"}, {LabelRole, "label"}, {IsConfirmedRole, "isConfirmed"}};
}

// Edits m_glyphs until it equals the target, announcing each step to the views. From "abc" to
// "acb" nothing is removed, and at row 1 the c moves up from row 2, which also puts b in place.
void MorphGlyphModel::apply(const std::vector<MorphGlyph> &target)
{
    // Ids are unique within a line. First drop the rows whose id is gone...
    QSet<QString> targetIds;
    for (const auto &glyph : target)
        targetIds.insert(glyph.id);
    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (!targetIds.contains(m_glyphs[static_cast<std::size_t>(row)].id)) {
            beginRemoveRows({}, row, row);
            m_glyphs.erase(m_glyphs.begin() + row);
            endRemoveRows();
        }
    }
    // ...then walk the new line: keep, move a surviving row up, or insert.
    for (int row = 0; row < static_cast<int>(target.size()); ++row) {
        const MorphGlyph &wanted = target[static_cast<std::size_t>(row)];
        // Rows before `row` are already final, so the search starts there. A match can therefore
        // only lie at or below its wanted place, and moves only go up.
        const auto found = std::find_if(m_glyphs.begin() + row, m_glyphs.end(),
                                        [&](const MorphGlyph &glyph) { return glyph.id == wanted.id; });
        if (found == m_glyphs.end()) {
            beginInsertRows({}, row, row);
            m_glyphs.insert(m_glyphs.begin() + row, wanted);
            endInsertRows();
            continue;
        }
        const int from = static_cast<int>(found - m_glyphs.begin());
        if (from != row) {
            // For an upward move the destination is simply the final row; Qt needs no offset for
            // the removed one.
            beginMoveRows({}, from, from, {}, row);
            // Copied first, because erasing invalidates the iterator.
            const MorphGlyph moved = *found;
            m_glyphs.erase(found);
            m_glyphs.insert(m_glyphs.begin() + row, moved);
            endMoveRows();
        }
        MorphGlyph &current = m_glyphs[static_cast<std::size_t>(row)];
        // The same id can still carry a different letter case or confirmed flag. The id itself is
        // unchanged, so its role is not reported.
        if (current != wanted) {
            current = wanted;
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {LabelRole, IsConfirmedRole});
        }
    }
    // No surplus rows can remain: those left after the removal all have ids in the target, and
    // each was placed by the walk.
    Q_ASSERT(m_glyphs == target);
    Q_EMIT glyphsChanged();
}

// setConfirmedCount() stores its value unchecked, so it is clamped here. A count beyond the text
// yields all of it, and together with provisionalText() the whole line is covered exactly once.
QString MorphGlyphModel::confirmedText() const
{
    const CharacterText characters(m_text);
    return characters.mid(0, std::clamp<qsizetype>(m_confirmedCount, 0, characters.size()));
}

QString MorphGlyphModel::provisionalText() const
{
    const CharacterText characters(m_text);
    return characters.mid(std::clamp<qsizetype>(m_confirmedCount, 0, characters.size()), characters.size());
}

} // namespace quillo::hud
