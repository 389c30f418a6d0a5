#include "quillo/audio/PulseServerProbe.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace quillo::audio {
namespace {

struct MainloopFree {
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};

struct ContextClose {
    void operator()(pa_context *context) const
    {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

} // namespace

MicrophoneAccess PulseServerProbe::probe() const
{
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return MicrophoneAccess::denied;
    // Declared after the loop, so it is closed before the loop is freed.
    std::unique_ptr<pa_context, ContextClose> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Quillo"));
    if (!context)
        return MicrophoneAccess::denied;
    // No autospawn: asking whether a server accepts us must not start one.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return MicrophoneAccess::denied;

    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY)
            return MicrophoneAccess::granted;
        if (!PA_CONTEXT_IS_GOOD(state))
            return MicrophoneAccess::denied;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return MicrophoneAccess::denied;
        // One pass of the loop, waiting at most until the deadline.
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
        if (pa_mainloop_prepare(loop.get(), wait) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
            pa_mainloop_dispatch(loop.get()) < 0)
            return MicrophoneAccess::denied;
    }
}

} // namespace quillo::audio
