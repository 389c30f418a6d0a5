/*
 * Formats trace identifiers and log prefixes, and recovers the numbers from an identifier. makeId
 * writes text such as "ptt:7 generation:3"; parsedSessionID and parsedGeneration search that text
 * with patterns compiled once and strip the label, giving "7" and "3". The labels in makeId and in
 * the patterns must therefore change together.
 */
#include "quillo/core/InferenceTrace.h"

#include <QRegularExpression>
#include <QString>

namespace quillo::core {
namespace {

// \d as the Unicode decimal digits, as the identifiers' own parser reads them.
const QRegularExpression &sessionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?:compose|ptt):(\\d+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &generationPattern()
{
    static const QRegularExpression pattern(QStringLiteral("generation:(\\d+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Returns the first match anywhere in the text with its label still on, so "x ptt:7" gives
// "ptt:7".
std::optional<QString> firstMatch(const QRegularExpression &pattern, const std::string &id)
{
    const auto match = pattern.match(QString::fromStdString(id));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

} // namespace

std::optional<std::string> InferenceTraceContext::parsedSessionID() const
{
    auto matched = firstMatch(sessionPattern(), id);
    if (!matched)
        return std::nullopt;
    // The match holds one of the two labels, so one removal does nothing and the other leaves just
    // the digits.
    matched->remove(QStringLiteral("compose:"));
    matched->remove(QStringLiteral("ptt:"));
    return matched->toStdString();
}

std::optional<std::string> InferenceTraceContext::parsedGeneration() const
{
    auto matched = firstMatch(generationPattern(), id);
    if (!matched)
        return std::nullopt;
    matched->remove(QStringLiteral("generation:"));
    return matched->toStdString();
}

std::string InferenceTraceContext::makeId(bool compose, std::uint64_t session, std::uint64_t generation)
{
    return std::string(compose ? "compose:" : "ptt:") + std::to_string(session) + " generation:" + std::to_string(generation);
}

// With category "asr" and a context this gives "[asr] [provider] [id] " with both fields filled
// in; without a context just "[asr] ". The trailing space lets the message follow directly.
std::string InferenceTrace::prefix(std::string_view category) const
{
    std::string out;
    out.reserve(category.size() + 4 + (m_context ? m_context->provider.size() + m_context->id.size() + 6 : 0));
    out.append("[").append(category).append("] ");
    if (m_context)
        out.append("[").append(m_context->provider).append("] [").append(m_context->id).append("] ");
    return out;
}

} // namespace quillo::core
