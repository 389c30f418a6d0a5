#include "quillo/audio/PulseServerProbe.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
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

// One connection to the server, run until `done` says so or the deadline
// passes; false when the server refused, went away or did not answer.
template <typename Done>
bool runConnected(std::chrono::milliseconds timeout, Done &&done, void (*onReady)(pa_context *, void *), void *data)
{
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return false;
    // Declared after the loop, so it is closed before the loop is freed.
    std::unique_ptr<pa_context, ContextClose> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Quillo"));
    if (!context)
        return false;
    // No autospawn: asking whether a server accepts us must not start one.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ready = false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY && !ready) {
            ready = true;
            if (onReady)
                onReady(context.get(), data);
        }
        if (ready && done())
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // One pass of the loop, waiting at most until the deadline.
        const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
        if (pa_mainloop_prepare(loop.get(), wait) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
            pa_mainloop_dispatch(loop.get()) < 0)
            return false;
    }
}

struct ServerInfoRequest {
    bool answered = false;
    std::optional<std::string> defaultSource;
};

} // namespace

MicrophoneAccess PulseServerProbe::probe() const
{
    return runConnected(m_timeout, [] { return true; }, nullptr, nullptr) ? MicrophoneAccess::granted
                                                                          : MicrophoneAccess::denied;
}

std::optional<std::string> PulseServerProbe::defaultSourceName() const
{
    ServerInfoRequest request;
    const auto ask = [](pa_context *context, void *data) {
        pa_operation *operation = pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *target) {
                auto *answer = static_cast<ServerInfoRequest *>(target);
                answer->answered = true;
                if (info && info->default_source_name && *info->default_source_name)
                    answer->defaultSource = std::string(info->default_source_name);
            },
            data);
        if (operation)
            pa_operation_unref(operation);
    };
    if (!runConnected(m_timeout, [&] { return request.answered; }, ask, &request))
        return std::nullopt;
    return request.defaultSource;
}

} // namespace quillo::audio
