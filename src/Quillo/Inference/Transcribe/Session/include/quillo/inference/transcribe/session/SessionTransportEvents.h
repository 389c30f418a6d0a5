#pragma once
// The event stream of a WebSocket session transport: makes the transport's
// core over the send side of an unbounded channel and hands the receive side
// to `events`. When the stream ends (finished, or its reader went away) the
// core's handleEventsTermination() shuts the socket, later, on the main
// thread, if the core still exists. Main thread.
#include <memory>
#include <utility>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/MainThread.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::inference::transcribe::session {

// `Core` is made from `args...` followed by the channel's send side.
template <class Core, class... Args>
std::shared_ptr<Core> makeSessionTransportCore(core::TranscriptionPartStream &events, Args &&...args)
{
    auto [channel, receiver] = async::makeChannel<TranscriptionPart, InferenceError>(async::Buffering::unbounded());
    auto made = std::make_shared<Core>(std::forward<Args>(args)..., channel);
    events = std::move(receiver);
    std::weak_ptr<Core> weak = made;
    channel.onTermination([weak](async::Termination) {
        async::postToMainThread([weak] {
            if (auto core = weak.lock())
                core->handleEventsTermination();
        });
    });
    return made;
}

} // namespace quillo::inference::transcribe::session
