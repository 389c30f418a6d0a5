#pragma once
// A command-mode rewriter made of one function, so callers and tests can
// supply a rewrite without a network client. The function gets the selected
// text and the instruction, in that order.
#include <functional>
#include <utility>

#include "quillo/platform/CommandRewriter.h"

namespace quillo::platform {

class AnyCommandRewriter final : public CommandRewriter {
public:
    using Handler = std::function<QCoro::Task<async::AsyncResult<std::string>>(std::string, std::string)>;

    explicit AnyCommandRewriter(Handler handler) : m_handler(std::move(handler)) {}

    QCoro::Task<async::AsyncResult<std::string>> rewrite(std::string selectedText, std::string instruction,
                                                         async::CancellationToken cancel = {}) override;

private:
    Handler m_handler;
};

} // namespace quillo::platform
