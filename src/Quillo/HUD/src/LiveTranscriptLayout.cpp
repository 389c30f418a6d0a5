/*
 * Wraps a live transcript by measured width and keeps only its last line, split into confirmed and
 * provisional characters. Text is first cut into grapheme clusters, and the ranges and counts here
 * index those clusters, not UTF-16 units. computeLastLine() wraps the joined text, RollingLine
 * compares successive results to tell a new line from a growing one, and morphGlyphs() gives a
 * line's characters stable ids.
 */
#include "quillo/hud/LiveTranscriptLayout.h"

#include <QHash>

#include <algorithm>

#include "quillo/bridge/Unicode.h"

namespace quillo::hud {
namespace {

bool isWrapSpace(const QString &c)
{
    return c == QLatin1String(" ") || c == QLatin1String("\n") || c == QLatin1String("\t");
}

// A line may end right after one of these marks, and the mark stays on that line.
bool isBreakCharacter(const QString &c)
{
    static const QStringList breaks = {
        QStringLiteral(","),      QStringLiteral("."),      QStringLiteral("!"),      QStringLiteral("?"),
        QStringLiteral(";"),      QStringLiteral(":"),      QStringLiteral("\uFF0C"), QStringLiteral("\u3002"),
        QStringLiteral("\uFF01"), QStringLiteral("\uFF1F"), QStringLiteral("\uFF1B"), QStringLiteral("\uFF1A"),
        QStringLiteral("\u3001"), QStringLiteral(")"),      QStringLiteral("]"),      QStringLiteral("}"),
        QStringLiteral("\uFF09"), QStringLiteral("\u3011"), QStringLiteral("\u300D"), QStringLiteral("\u300F"),
        QStringLiteral("\u300B"), QStringLiteral("\u201D"), QStringLiteral("\u2019"),
    };
    return breaks.contains(c);
}

} // namespace

CharacterText::CharacterText(const QString &text)
{
    const std::string utf8 = text.toStdString();
    for (std::string_view cluster : unicode::graphemeClusters(utf8))
        m_characters.append(QString::fromUtf8(cluster.data(), static_cast<qsizetype>(cluster.size())));
}

// Half-open range of character indices: `end` itself is excluded.
QString CharacterText::mid(qsizetype start, qsizetype end) const
{
    QString result;
    for (qsizetype i = start; i < end; ++i)
        result += m_characters.at(i);
    return result;
}

// Greedy wrap: finds the longest prefix that fits, then backs up to a space or break mark. If
// there is none, the line is cut where the width ends. For "hello world" with room for 8
// characters, the search goes back to the space at index 5 and yields 0 to 5 and 6 to 11.
std::vector<TextRange> wrapTextRanges(const CharacterText &text, double maxWidth, const TextMeasurer &measurer)
{
    const qsizetype count = text.size();
    // A width this small means no usable layout, so the whole text becomes one range, even when it
    // is empty. At larger widths empty text yields no ranges.
    if (maxWidth <= 1)
        return {TextRange{0, count}};
    std::vector<TextRange> ranges;
    qsizetype start = 0;
    while (start < count) {
        // The longest prefix that fits, and never less than one character.
        qsizetype low = 1;
        qsizetype high = count - start;
        qsizetype best = 1;
        // Binary search over the prefix length, which relies on the width not shrinking as
        // characters are added. `best` starts at 1, so a character wider than the line still gets
        // a line and the outer loop advances.
        while (low <= high) {
            const qsizetype mid = (low + high) / 2;
            if (measurer.width(text.mid(start, start + mid)) <= maxWidth) {
                best = mid;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        const qsizetype end = start + best;
        qsizetype lineEnd = end;
        // When the rest of the text fits, no break is looked for.
        if (end < count) {
            for (qsizetype p = end; p > start; --p) {
                const QString &c = text.at(p - 1);
                // The space is left out of the line. One at the very start is no break point,
                // since it would give an empty line and no progress.
                if (isWrapSpace(c) && p - 1 > start) {
                    lineEnd = p - 1;
                    break;
                }
                if (isBreakCharacter(c)) {
                    lineEnd = p;
                    break;
                }
            }
        }
        ranges.push_back({start, lineEnd});
        start = lineEnd;
        // Spaces at the break belong to neither line.
        while (start < count && isWrapSpace(text.at(start)))
            ++start;
    }
    return ranges;
}

std::vector<TextRange> wrapTextRanges(const QString &text, double maxWidth, const TextMeasurer &measurer)
{
    return wrapTextRanges(CharacterText(text), maxWidth, measurer);
}

// Confirmed and provisional text are wrapped together, so the boundary between them may fall
// anywhere. With 8 confirmed characters and a last line from 6 to 11, two of its characters are
// confirmed.
LastLine computeLastLine(const QString &confirmed, const QString &provisional, const TextMeasurer &measurer,
                         double maxWidth)
{
    const CharacterText full(confirmed + provisional);
    if (full.size() == 0)
        return {};
    const auto ranges = wrapTextRanges(full, maxWidth, measurer);
    const TextRange last = ranges.empty() ? TextRange{0, full.size()} : ranges.back();
    const QString line = full.mid(last.start, last.end);
    // Clusters can join where the two texts meet, so the count is held within the joined text.
    const qsizetype confirmedEnd = std::min(full.size(), CharacterText(confirmed).size());
    qsizetype confirmedCount = 0;
    if (last.start >= confirmedEnd)
        confirmedCount = 0;
    else if (confirmedEnd < last.end)
        confirmedCount = confirmedEnd - last.start;
    else
        confirmedCount = last.end - last.start;
    return {{line, confirmedCount}, static_cast<qsizetype>(ranges.size())};
}

// Sets the starting point without counting it as a roll.
void RollingLine::appear(const LastLine &last)
{
    m_currentLine = last.parts;
    m_lastWrappedLineCount = last.lineCount;
}

// Rolls only if both the line count and the line itself have changed. Text growing on the same
// line replaces the current one without a new generation.
bool RollingLine::update(const LastLine &last)
{
    const bool rolls = last.lineCount != m_lastWrappedLineCount && last.parts != m_currentLine;
    m_currentLine = last.parts;
    if (rolls)
        ++m_lineGeneration;
    m_lastWrappedLineCount = last.lineCount;
    return rolls;
}

// An id is the lower-case character plus its running count, so "Hello" gives h1, e1, l1, l2, o1. A
// character that only changes case keeps its id.
std::vector<MorphGlyph> morphGlyphs(const QString &line, qsizetype confirmedCount)
{
    const CharacterText characters(line);
    std::vector<MorphGlyph> glyphs;
    glyphs.reserve(static_cast<std::size_t>(characters.size()));
    QHash<QString, int> occurrences;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString &c = characters.at(i);
        const QString key = c.toLower();
        const int occurrence = ++occurrences[key];
        // The first confirmedCount characters are marked confirmed. A space is shown as a no-break
        // space, while its id still uses the plain one.
        glyphs.push_back({key + QString::number(occurrence), c == QLatin1String(" ") ? QStringLiteral("\u00A0") : c,
                          i + 1 <= confirmedCount});
    }
    return glyphs;
}

} // namespace quillo::hud
