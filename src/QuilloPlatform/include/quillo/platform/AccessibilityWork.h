#pragma once
// Awaiting accessibility work on the backend's own thread: the caller's
// coroutine suspends until the work has run there and resumes on its own
// thread (it must run a Qt event loop) with the result. With a backend that
// runs work at once (the fake), the result is there without a suspension.
// `work` owns or outlives what it reads.
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>
#include <utility>

#include "quillo/platform/Accessibility.h"

namespace quillo::platform {

template <class F>
QCoro::Task<std::invoke_result_t<F &>> onAccessibilityThread(Accessibility &accessibility, F work)
{
    using R = std::invoke_result_t<F &>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    accessibility.post([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    R result = co_await future;
    co_return result;
}

} // namespace quillo::platform
