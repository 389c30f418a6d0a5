/*
 * Turns insertion outcomes and errors into readable text; an unverified insertion has a fixed
 * sentence, while the other error kinds return the message they carry.
 */
#include "quillo/platform/InsertionDiagnostics.h"

namespace quillo::platform {

std::string_view describe(InsertOutcome outcome)
{
    switch (outcome) {
    case InsertOutcome::axWrite:
        return "AX write";
    case InsertOutcome::keyboardTyping:
        return "Keyboard typing";
    case InsertOutcome::pasteboard:
        return "Pasteboard + Cmd+V";
    }
    return "AX write";
}

std::string InsertionError::localizedDescription() const
{
    if (kind == Kind::unverifiedInsertion)
        return "Insertion could not be verified (focus may be lost).";
    return message;
}

} // namespace quillo::platform
