#pragma once
// Whether an insertion arrived, from pictures of the focused text element
// taken before and after it: anything observable that changed (a field that
// became readable or unreadable included) means applied, nothing changed
// means not applied, nothing to compare means unverified. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/platform/Accessibility.h"

namespace quillo::platform {

enum class InsertionVerificationResult { applied, notApplied, unverified };

// "applied", "notApplied", "unverified".
std::string_view describe(InsertionVerificationResult result);

struct InsertionVerificationSnapshot {
    std::optional<std::int32_t> pid;
    std::optional<std::string> bundleId; // the application identifier
    std::optional<std::string> role;
    std::optional<std::string> value;
    std::optional<std::string> selectedText;
    std::optional<AXTextRange> selectedRange;

    bool isObservable() const { return value || selectedText || selectedRange; }
};

struct InsertionVerifier {
    // `text` takes no part in the decision. Texts compare as equal when they
    // are canonically equivalent; `bundleId` and `role` are ignored.
    static InsertionVerificationResult verifyInserted(std::string_view text,
                                                      const std::optional<InsertionVerificationSnapshot> &before,
                                                      const std::optional<InsertionVerificationSnapshot> &after);
};

} // namespace quillo::platform
