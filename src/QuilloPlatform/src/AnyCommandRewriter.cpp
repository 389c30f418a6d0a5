/*
 * Adapts a stored callable to the rewriter interface; the cancellation token is checked once,
 * before the handler starts, and a cancelled call returns an error without running it.
 */
#include "quillo/platform/AnyCommandRewriter.h"

namespace quillo::platform {

QCoro::Task<async::AsyncResult<std::string>> AnyCommandRewriter::rewrite(std::string selectedText,
                                                                         std::string instruction,
                                                                         async::CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return fail(async::Error::cancelled());
    co_return co_await m_handler(std::move(selectedText), std::move(instruction));
}

} // namespace quillo::platform
