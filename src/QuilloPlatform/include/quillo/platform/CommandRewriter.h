#pragma once
// A text rewriter for command mode: it takes the text the user selected in
// another application and an instruction, and gives back the rewritten text or
// fails with the uniform error (its description is what the user is shown).
// Implementations decide how far they use the instruction. Call and await on
// the thread the implementation belongs to (normally the main thread).
#include <qcoro/qcorotask.h>

#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Error.h"

namespace quillo::platform {

class CommandRewriter {
public:
    virtual ~CommandRewriter() = default;

    // A cancelled token ends the rewrite promptly with a cancellation error.
    virtual QCoro::Task<async::AsyncResult<std::string>> rewrite(std::string selectedText, std::string instruction,
                                                                 async::CancellationToken cancel = {}) = 0;
};

} // namespace quillo::platform
