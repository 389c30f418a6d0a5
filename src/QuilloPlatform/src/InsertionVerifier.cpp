/*
 * Decides whether an insertion took effect by comparing the snapshots from before and after it.
 * The verdict rests on a change in value, selected text or range, not on finding the inserted
 * text. A missing snapshot or a changed process gives unverified, since the two cannot be
 * compared.
 */
#include "quillo/platform/InsertionVerifier.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::platform {
namespace {

// Two missing texts are equal, but a missing and an empty one differ. NFC makes a composed "é"
// equal to "e" plus a combining accent.
bool sameText(const std::optional<std::string> &a, const std::optional<std::string> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return *a == *b || unicode::normalizedNFC(*a) == unicode::normalizedNFC(*b);
}

} // namespace

std::string_view describe(InsertionVerificationResult result)
{
    switch (result) {
    case InsertionVerificationResult::applied: return "applied";
    case InsertionVerificationResult::notApplied: return "notApplied";
    case InsertionVerificationResult::unverified: return "unverified";
    }
    return "unverified";
}

InsertionVerificationResult InsertionVerifier::verifyInserted(std::string_view,
                                                              const std::optional<InsertionVerificationSnapshot> &before,
                                                              const std::optional<InsertionVerificationSnapshot> &after)
{
    using enum InsertionVerificationResult;
    if (!before || !after)
        return unverified;
    if (before->pid && after->pid && *before->pid != *after->pid)
        return unverified;
    // With nothing observable before, becoming observable is itself taken as the change.
    if (!before->isObservable())
        return after->isObservable() ? applied : unverified;
    if (!sameText(before->value, after->value))
        return applied;
    if (!sameText(before->selectedText, after->selectedText))
        return applied;
    if (before->selectedRange != after->selectedRange)
        return applied;
    return notApplied;
}

} // namespace quillo::platform
