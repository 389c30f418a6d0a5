#pragma once
// A closable stream of values pushed by producers and pulled by one consumer.
//
//   auto [channel, receiver] = makeChannel<Part, InferenceError>(Buffering::unbounded());
//   channel.onTermination([producer](Termination) { producer.cancel(); });
//   channel.send(part);            // from any thread; a no-op after the end
//   channel.finish();              // or channel.finish(error)
//   while (auto item = co_await receiver.next(token)) { ... }  // see ChannelItem
//
// The producer side (AsyncChannel) is a copyable handle; the consumer side
// (ChannelReceiver) is move-only, and destroying it while the stream is open
// ends the stream as Cancelled. The termination handler runs exactly once: on
// finish (Finished) or when the consumer goes away or its token is cancelled
// while it waits (Cancelled). It is where the producer is cancelled. It runs on
// the thread that ended the stream, outside the channel's lock.
//
// Values wake the consumer through its thread's event loop, never inline.
//
// A consumer that only passes values on can relay the stream instead of
// awaiting it: receiver.relay(onValue, onEnd) hands every value to onValue on
// the thread that sends it, and the end to onEnd once, after the last value, so
// no event loop (the main thread's least of all) stands between producer and
// consumer. The callbacks may send to other channels (downstream) but must
// never wait for the thread that sends here. Destroying the ChannelRelay stops
// it: the stream ends as Cancelled and, once that returns, neither callback
// runs again.
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Error.h"
#include "quillo/async/detail/ResumeSlot.h"

namespace quillo::async {

// How many undelivered values a channel keeps.
struct Buffering {
    // 0 means unbounded; otherwise the newest `limit` values are kept and older
    // ones are dropped when a new one arrives.
    std::size_t limit = 0;

    static Buffering unbounded() { return {}; }
    static Buffering newest(std::size_t count) { return {count == 0 ? 1 : count}; }
};

enum class Termination { Finished, Cancelled };

enum class SendResult { Enqueued, DroppedOldest, Terminated };

// What next() yields: a value, the normal end, or the error the stream ended with.
template <class T, class E>
class ChannelItem {
public:
    struct End {};

    static ChannelItem value(T v) { return ChannelItem(std::in_place_index<0>, std::move(v)); }
    static ChannelItem end() { return ChannelItem(std::in_place_index<1>, End{}); }
    static ChannelItem failure(E e) { return ChannelItem(std::in_place_index<2>, std::move(e)); }

    bool hasValue() const { return m_item.index() == 0; }
    bool isEnd() const { return m_item.index() == 1; }
    bool isError() const { return m_item.index() == 2; }
    // True while there is a value to process: `while (auto item = co_await rx.next())`.
    explicit operator bool() const { return hasValue(); }

    T &operator*() { return std::get<0>(m_item); }
    T *operator->() { return &std::get<0>(m_item); }
    T &get() { return std::get<0>(m_item); }
    const E &error() const { return std::get<2>(m_item); }

private:
    template <std::size_t I, class V>
    ChannelItem(std::in_place_index_t<I> index, V &&v) : m_item(index, std::forward<V>(v))
    {
    }
    std::variant<T, End, E> m_item;
};

namespace detail {

template <class T, class E>
struct ChannelState {
    std::mutex mutex;
    Buffering buffering;
    std::deque<T> buffer;
    bool finished = false;        // the producer called finish
    bool terminated = false;      // the termination handler has been claimed
    bool consumerGone = false;
    std::optional<E> error;
    std::shared_ptr<ResumeSlot> waiter;
    std::function<void(Termination)> onTermination;

    // Relay mode. `delivery` is held while a value or the end is handed to the
    // relay, so the end never overtakes a value and a stopped relay is never
    // called again; it is recursive because a callback may stop its own relay.
    struct Relay {
        std::function<void(T)> onValue;
        std::function<void(std::optional<E>)> onEnd;
    };
    std::recursive_mutex delivery;
    std::shared_ptr<Relay> relay;

    // Claims the handler under the lock; the caller runs it unlocked.
    std::function<void(Termination)> claimTermination()
    {
        if (terminated)
            return {};
        terminated = true;
        return std::move(onTermination);
    }

    std::shared_ptr<ResumeSlot> takeWaiter()
    {
        auto w = std::move(waiter);
        waiter.reset();
        return w;
    }

    // The consumer is gone (dropped or cancelled): drop what is buffered and
    // end the stream as Cancelled.
    void abandonByConsumer()
    {
        std::function<void(Termination)> handler;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex);
            consumerGone = true;
            finished = true;
            dropped.swap(buffer);
            handler = claimTermination();
        }
        if (handler)
            handler(Termination::Cancelled);
    }
};

} // namespace detail

template <class T, class E = Error>
class ChannelReceiver;

template <class T, class E = Error>
class AsyncChannel {
public:
    // Queues a value. After the stream ended (finished, or consumer gone) it is a no-op.
    SendResult send(T value) const
    {
        std::lock_guard delivering(m_state->delivery);
        std::shared_ptr<detail::ResumeSlot> wake;
        std::shared_ptr<typename detail::ChannelState<T, E>::Relay> relay;
        SendResult result = SendResult::Enqueued;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return SendResult::Terminated;
            relay = m_state->relay;
        }
        if (relay) {
            relay->onValue(std::move(value));
            return SendResult::Enqueued;
        }
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return SendResult::Terminated;
            if (m_state->buffering.limit > 0 && m_state->buffer.size() >= m_state->buffering.limit) {
                m_state->buffer.pop_front();
                result = SendResult::DroppedOldest;
            }
            m_state->buffer.push_back(std::move(value));
            wake = m_state->takeWaiter();
        }
        if (wake)
            wake->fire();
        return result;
    }

    // Ends the stream normally; values already queued are still delivered.
    void finish() const { finishWith(std::nullopt); }
    // Ends the stream with an error, delivered after the queued values.
    void finish(E error) const { finishWith(std::move(error)); }

    // Sets the termination handler (replacing an earlier one). If the stream has
    // already ended, the handler runs at once with how it ended.
    void onTermination(std::function<void(Termination)> handler) const
    {
        std::optional<Termination> ranAs;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->terminated) {
                m_state->onTermination = std::move(handler);
                return;
            }
            ranAs = m_state->consumerGone ? Termination::Cancelled : Termination::Finished;
        }
        if (handler)
            handler(*ranAs);
    }

    // True once nothing more can be sent.
    bool isTerminated() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

private:
    template <class U, class F>
    friend std::pair<AsyncChannel<U, F>, ChannelReceiver<U, F>> makeChannel(Buffering);

    explicit AsyncChannel(std::shared_ptr<detail::ChannelState<T, E>> state) : m_state(std::move(state)) {}

    void finishWith(std::optional<E> error) const
    {
        std::function<void(Termination)> handler;
        std::shared_ptr<detail::ResumeSlot> wake;
        {
            std::lock_guard delivering(m_state->delivery);
            std::shared_ptr<typename detail::ChannelState<T, E>::Relay> relay;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->finished)
                    return;
                m_state->finished = true;
                relay = std::move(m_state->relay);
                m_state->relay.reset();
                if (!relay)
                    m_state->error = std::move(error);
                handler = m_state->claimTermination();
                wake = m_state->takeWaiter();
            }
            if (relay)
                relay->onEnd(std::move(error));
        }
        if (handler)
            handler(Termination::Finished);
        if (wake)
            wake->fire();
    }

    std::shared_ptr<detail::ChannelState<T, E>> m_state;
};

template <class T, class E>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    ChannelReceiver(ChannelReceiver &&other) noexcept : m_state(std::move(other.m_state)) {}
    ChannelReceiver &operator=(ChannelReceiver &&other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver &) = delete;
    ChannelReceiver &operator=(const ChannelReceiver &) = delete;
    ~ChannelReceiver() { release(); }

    bool isValid() const { return static_cast<bool>(m_state); }

    // Stops consuming: the stream ends as Cancelled and the producer is told.
    void cancel() { release(); }

    class Relay;
    // Consumes the receiver: values already queued are handed to `onValue` at
    // once, on this thread, then every later one on the thread that sends it;
    // the end (an error when the stream failed, else none) goes to `onEnd` once.
    Relay relay(std::function<void(T)> onValue, std::function<void(std::optional<E>)> onEnd);

    class NextAwaiter {
    public:
        NextAwaiter(std::shared_ptr<detail::ChannelState<T, E>> state, CancellationToken token)
            : m_state(std::move(state)), m_token(std::move(token))
        {
        }
        NextAwaiter(NextAwaiter &&) noexcept = default;
        NextAwaiter &operator=(NextAwaiter &&) = delete;
        ~NextAwaiter()
        {
            if (m_slot)
                m_slot->disarm();
            m_registration.reset();
        }

        bool await_ready()
        {
            if (!m_state || m_token.isCancelled())
                return true;
            std::lock_guard lock(m_state->mutex);
            return !m_state->buffer.empty() || m_state->finished;
        }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            m_slot = detail::ResumeSlot::make();
            m_slot->arm(handle);
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->buffer.empty() || m_state->finished)
                    return false;
                m_state->waiter = m_slot;
            }
            std::weak_ptr<detail::ChannelState<T, E>> weak = m_state;
            std::weak_ptr<detail::ResumeSlot> slot = m_slot;
            m_registration = m_token.onCancel([weak, slot] {
                if (auto s = slot.lock())
                    s->fire();
            });
            return true;
        }

        ChannelItem<T, E> await_resume()
        {
            m_registration.reset();
            if (!m_state)
                return ChannelItem<T, E>::end();
            if (m_token.isCancelled()) {
                // A consumer whose task is cancelled stops consuming, as if it
                // had dropped the stream.
                m_state->abandonByConsumer();
                return ChannelItem<T, E>::end();
            }
            std::lock_guard lock(m_state->mutex);
            if (!m_state->buffer.empty()) {
                T value = std::move(m_state->buffer.front());
                m_state->buffer.pop_front();
                return ChannelItem<T, E>::value(std::move(value));
            }
            if (m_state->error && !m_state->consumerGone) {
                // The error is delivered once; afterwards the stream reads as ended.
                E error = std::move(*m_state->error);
                m_state->error.reset();
                return ChannelItem<T, E>::failure(std::move(error));
            }
            return ChannelItem<T, E>::end();
        }

    private:
        std::shared_ptr<detail::ChannelState<T, E>> m_state;
        CancellationToken m_token;
        std::shared_ptr<detail::ResumeSlot> m_slot;
        CancellationRegistration m_registration;
    };

    // The next value, the end, or the error. With a cancelled token the stream
    // ends (as Cancelled, for the producer) and next() yields the end.
    NextAwaiter next(CancellationToken token = {}) { return NextAwaiter(m_state, std::move(token)); }

private:
    template <class U, class F>
    friend std::pair<AsyncChannel<U, F>, ChannelReceiver<U, F>> makeChannel(Buffering);

    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T, E>> state) : m_state(std::move(state)) {}

    void release()
    {
        if (auto state = std::move(m_state)) {
            m_state.reset();
            state->abandonByConsumer();
        }
    }

    std::shared_ptr<detail::ChannelState<T, E>> m_state;
};

// A running relay of one stream (see ChannelReceiver::relay). Move-only;
// destroying it or calling stop() ends the stream as Cancelled, and once that
// returns neither callback runs again. Any thread.
template <class T, class E>
class ChannelReceiver<T, E>::Relay {
public:
    Relay() = default;
    Relay(Relay &&other) noexcept : m_state(std::move(other.m_state)) {}
    Relay &operator=(Relay &&other) noexcept
    {
        if (this != &other) {
            stop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay() { stop(); }

    void stop()
    {
        auto state = std::move(m_state);
        m_state.reset();
        if (!state)
            return;
        {
            // Waits for a delivery in progress on another thread.
            std::lock_guard delivering(state->delivery);
            std::lock_guard lock(state->mutex);
            state->relay.reset();
        }
        state->abandonByConsumer();
    }

private:
    friend class ChannelReceiver<T, E>;
    explicit Relay(std::shared_ptr<detail::ChannelState<T, E>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T, E>> m_state;
};

template <class T, class E>
typename ChannelReceiver<T, E>::Relay ChannelReceiver<T, E>::relay(std::function<void(T)> onValue,
                                                                 std::function<void(std::optional<E>)> onEnd)
{
    auto state = std::move(m_state);
    m_state.reset();
    if (!state)
        return Relay();
    auto relay = std::make_shared<typename detail::ChannelState<T, E>::Relay>();
    relay->onValue = std::move(onValue);
    relay->onEnd = std::move(onEnd);
    std::lock_guard delivering(state->delivery);
    std::deque<T> queued;
    bool ended = false;
    std::optional<E> error;
    {
        std::lock_guard lock(state->mutex);
        queued.swap(state->buffer);
        ended = state->finished;
        if (ended && !state->consumerGone)
            error = std::move(state->error);
        state->error.reset();
        if (!ended)
            state->relay = relay;
    }
    for (auto &value : queued)
        relay->onValue(std::move(value));
    if (ended)
        relay->onEnd(std::move(error));
    return Relay(std::move(state));
}

template <class T, class E = Error>
std::pair<AsyncChannel<T, E>, ChannelReceiver<T, E>> makeChannel(Buffering buffering = Buffering::unbounded())
{
    auto state = std::make_shared<detail::ChannelState<T, E>>();
    state->buffering = buffering;
    return {AsyncChannel<T, E>(state), ChannelReceiver<T, E>(state)};
}

} // namespace quillo::async
