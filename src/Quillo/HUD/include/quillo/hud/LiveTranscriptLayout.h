#pragma once
// Line breaking of the live transcript and the choice of the one line the HUD
// shows. Pure: widths come from an injected measurer, so the same code runs
// with the real font (FontTextMeasurer) and with fixed widths in tests.
// Positions and counts are in user-perceived characters (grapheme clusters).
#include <QString>
#include <QStringList>

#include <vector>

namespace quillo::hud {

// The width of a piece of text as drawn. Must grow (or stay) as text is appended.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual double width(const QString &text) const = 0;
};

// A text split into its user-perceived characters.
class CharacterText {
public:
    explicit CharacterText(const QString &text);

    qsizetype size() const { return m_characters.size(); }
    const QString &at(qsizetype index) const { return m_characters.at(index); }
    // Characters [start, end) joined.
    QString mid(qsizetype start, qsizetype end) const;

private:
    QStringList m_characters;
};

// One line of a wrapped text: characters [start, end).
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// The wrap width of the transcript line.
inline constexpr double kTranscriptWrapWidth = 296;
// Lines longer than this are drawn as plain text, without the per-character morph.
inline constexpr qsizetype kLongestMorphingLine = 64;

// Greedy breaking by measured width: each line takes the longest prefix that
// fits (at least one character), then steps back to the last space, line feed
// or tab (dropped) or the last break punctuation (kept); a word with no such
// place is cut where it stops fitting. White space after a break is skipped.
// A width of 1 or less gives one range over the whole text; an empty text
// otherwise gives no ranges.
std::vector<TextRange> wrapTextRanges(const CharacterText &text, double maxWidth, const TextMeasurer &measurer);
std::vector<TextRange> wrapTextRanges(const QString &text, double maxWidth, const TextMeasurer &measurer);

// The shown line and how many of its leading characters are confirmed.
struct LineParts {
    QString line;
    qsizetype confirmedCount = 0;
    friend bool operator==(const LineParts &, const LineParts &) = default;
};

struct LastLine {
    LineParts parts;
    qsizetype lineCount = 0;
    friend bool operator==(const LastLine &, const LastLine &) = default;
};

// The last wrapped line of confirmed + provisional, and the number of lines.
LastLine computeLastLine(const QString &confirmed, const QString &provisional, const TextMeasurer &measurer,
                         double maxWidth = kTranscriptWrapWidth);

// The line on screen and when it rolls. A line rolls (a new line replaces the
// old one from below) only when the number of wrapped lines changed and the
// line itself differs; other changes update the line in place.
class RollingLine {
public:
    const LineParts &currentLine() const { return m_currentLine; }
    int lineGeneration() const { return m_lineGeneration; }
    qsizetype lastWrappedLineCount() const { return m_lastWrappedLineCount; }

    // The view appears: take the line as it is.
    void appear(const LastLine &last);
    // The text changed; true when the line rolled (the generation grew by one).
    bool update(const LastLine &last);

private:
    LineParts m_currentLine;
    int m_lineGeneration = 0;
    qsizetype m_lastWrappedLineCount = 0;
};

// One character of a morphing line. `id` is the lower-cased character and its
// occurrence number in the line ("t1", "o1", "t2"), so a character keeps its
// identity while the line around it changes. A space is drawn as a no-break
// space so it keeps its width.
struct MorphGlyph {
    QString id;
    QString label;
    bool isConfirmed = false;
    friend bool operator==(const MorphGlyph &, const MorphGlyph &) = default;
};

std::vector<MorphGlyph> morphGlyphs(const QString &line, qsizetype confirmedCount);

} // namespace quillo::hud
