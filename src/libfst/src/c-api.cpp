// The flat interface and the two process-wide handle tables behind it. One lock
// guards both tables; file reading, the composition search and the rewrite of
// a projection run without it. Nothing here throws past the interface.
#include <libfst/c-api.h>

#include <libfst/fst.h>
#include <libfst/handle-table.h>
#include <libfst/mutable-fst.h>
#include <libfst/ops/compose-shortest-path.h>
#include <libfst/string.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <unistd.h>

using namespace quillo::libfst;

namespace {

struct Library {
    std::mutex lock;
    HandleTable<Fst> frozen;
    HandleTable<MutableFst> mutables;
};

// Lives for the whole process; never destroyed, so no call races its teardown.
Library &library()
{
    static Library *const instance = new Library;
    return *instance;
}

// Read once per process; a function-local static is initialised thread-safely.
bool tracingEnabled()
{
    static const bool enabled = std::getenv("LIBFST_TRACE_COMPOSE") != nullptr;
    return enabled;
}

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A 512-byte buffered writer on standard error. Write errors are ignored: the
// trace is a diagnostic aid and must never change a composition's result.
class TraceWriter {
public:
    void put(std::string_view text)
    {
        for (char c : text) {
            if (m_length == sizeof m_buffer)
                flush();
            m_buffer[m_length++] = c;
        }
    }
    void putNumber(std::int64_t value)
    {
        char digits[24];
        std::size_t n = 0;
        const bool negative = value < 0;
        auto magnitude = negative ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
        do {
            digits[n++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (negative)
            digits[n++] = '-';
        while (n)
            put(std::string_view(&digits[--n], 1));
    }
    void flush()
    {
        std::size_t done = 0;
        while (done < m_length) {
            const ssize_t wrote = ::write(2, m_buffer + done, m_length - done);
            if (wrote <= 0)
                break;
            done += std::size_t(wrote);
        }
        m_length = 0;
    }

private:
    char m_buffer[512];
    std::size_t m_length = 0;
};

struct TraceCounts {
    std::uint64_t inStates = 0;
    std::uint64_t inArcs = 0;
    std::uint64_t outStates = 0;
    std::uint64_t outArcs = 0;
};

void traceComposeFrozen(std::string_view result, std::uint32_t a, std::uint32_t b, const TraceCounts &counts,
                        std::int64_t started)
{
    const std::int64_t elapsed = (nowNanoseconds() - started) / 1000;
    TraceWriter out;
    out.put("[libfst] ");
    out.put(result);
    out.put(" op=fst_compose_frozen a=");
    out.putNumber(a);
    out.put(" b=");
    out.putNumber(b);
    out.put(" in_states=");
    out.putNumber(std::int64_t(counts.inStates));
    out.put(" in_arcs=");
    out.putNumber(std::int64_t(counts.inArcs));
    out.put(" out_states=");
    out.putNumber(std::int64_t(counts.outStates));
    out.put(" out_arcs=");
    out.putNumber(std::int64_t(counts.outArcs));
    out.put(" elapsed_us=");
    out.putNumber(elapsed);
    out.put("\n");
    out.flush();
}

std::int32_t registerMutable(MutableFst fst) noexcept
{
    std::unique_ptr<MutableFst> owned;
    try {
        owned = std::make_unique<MutableFst>(std::move(fst));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    Library &lib = library();
    std::lock_guard guard(lib.lock);
    const auto handle = lib.mutables.add(owned);
    return handle ? std::int32_t(*handle) : -1;
}

} // namespace

extern "C" {

int32_t fst_load(const char *path)
{
    try {
        std::unique_ptr<Fst> fst = Fst::load(path);
        if (!fst)
            return -1;
        Library &lib = library();
        std::lock_guard guard(lib.lock);
        const auto handle = lib.frozen.add(fst);
        return handle ? std::int32_t(*handle) : -1;
    } catch (...) {
        return -1;
    }
}

void fst_free(uint32_t handle)
{
    try {
        std::unique_ptr<Fst> gone; // destroyed after the lock is released
        Library &lib = library();
        std::lock_guard guard(lib.lock);
        gone = lib.frozen.release(handle);
    } catch (...) {
        // Only the lock can throw here, and then nothing was changed.
    }
}

int32_t fst_compile_string(const uint8_t *bytes, uint32_t length)
{
    if (!bytes)
        return -1;
    try {
        Library &lib = library();
        std::lock_guard guard(lib.lock);
        auto owned = std::make_unique<MutableFst>(compileString({bytes, length}));
        const auto handle = lib.mutables.add(owned);
        return handle ? std::int32_t(*handle) : -1;
    } catch (...) {
        return -1;
    }
}

int32_t fst_compose_frozen_shortest_path(uint32_t a, uint32_t b, uint32_t count)
{
    const bool tracing = tracingEnabled();
    const std::int64_t started = tracing ? nowNanoseconds() : 0;
    TraceCounts counts;
    Library &lib = library();
    try {
        MutableFst clone;
        const Fst *frozen = nullptr;
        std::string_view refusal; // the trace name of a failure found under the lock
        {
            std::lock_guard guard(lib.lock);
            const MutableFst *source = lib.mutables.get(a);
            if (!source) {
                refusal = "sp_invalid_a";
            } else {
                try {
                    clone = source->clone();
                } catch (const std::bad_alloc &) {
                    refusal = "sp_clone_a_oom";
                }
            }
            if (refusal.empty()) {
                if (tracing) {
                    counts.inStates = clone.numStates();
                    counts.inArcs = clone.numArcs();
                }
                frozen = lib.frozen.get(b);
                if (frozen)
                    lib.frozen.pin(b);
                else
                    refusal = "sp_invalid_b";
            }
        }
        // The trace is written without the lock, so a slow standard error
        // never holds up other callers.
        if (!refusal.empty()) {
            if (tracing)
                traceComposeFrozen(refusal, a, b, counts, started);
            return -1;
        }

        // From here on B is pinned: every way out unpins it.
        auto unpin = [&lib, b] {
            std::unique_ptr<Fst> gone;
            std::lock_guard guard(lib.lock);
            gone = lib.frozen.unpin(b);
        };

        std::variant<MutableFst, ComposeError> outcome = ComposeError::OutOfMemory;
        try {
            outcome = composeShortestPath(clone, *frozen, count);
        } catch (...) {
            outcome = ComposeError::OutOfMemory; // reported below as a composition error
        }
        if (std::holds_alternative<ComposeError>(outcome)) {
            if (tracing)
                traceComposeFrozen("sp_compose_error", a, b, counts, started);
            unpin();
            return -1;
        }
        MutableFst &result = std::get<MutableFst>(outcome);
        if (tracing) {
            counts.outStates = result.numStates();
            counts.outArcs = result.numArcs();
            traceComposeFrozen("sp_ok", a, b, counts, started);
        }
        const std::int32_t handle = registerMutable(std::move(result));
        if (handle < 0 && tracing)
            traceComposeFrozen("sp_new_handle_oom", a, b, counts, started);
        unpin();
        return handle;
    } catch (...) {
        // Only a failing lock gets here; the state of the tables is unknown, so
        // leave them as they are.
        return -1;
    }
}

void fst_project(uint32_t handle, uint32_t side)
{
    if (side > 1)
        return;
    try {
        Library &lib = library();
        std::uint32_t generation = 0;
        MutableFst copy;
        {
            std::lock_guard guard(lib.lock);
            const MutableFst *source = lib.mutables.get(handle);
            if (!source)
                return;
            generation = lib.mutables.generation(handle);
            copy = source->clone();
        }
        copy.projectLabels(side == 1);
        auto owned = std::make_unique<MutableFst>(std::move(copy));
        std::unique_ptr<MutableFst> previous; // destroyed after the lock is released
        std::lock_guard guard(lib.lock);
        // A free, a reuse or another projection came first: theirs stands.
        if (!lib.mutables.isValid(handle) || lib.mutables.generation(handle) != generation)
            return;
        previous = lib.mutables.replace(handle, std::move(owned));
    } catch (...) {
        // Lack of memory: the transducer stays as it was.
    }
}

int32_t fst_print_output_string(uint32_t handle, uint8_t *buffer, uint32_t capacity)
{
    try {
        Library &lib = library();
        std::lock_guard guard(lib.lock);
        const MutableFst *fst = lib.mutables.get(handle);
        if (!fst)
            return -1;
        const auto bytes = printStringFromTape(*fst);
        if (!bytes || bytes->size() > capacity || bytes->size() > std::size_t(INT32_MAX))
            return -1;
        if (buffer && !bytes->empty())
            std::memcpy(buffer, bytes->data(), bytes->size());
        return std::int32_t(bytes->size());
    } catch (...) {
        return -1;
    }
}

void fst_mutable_free(uint32_t handle)
{
    try {
        std::unique_ptr<MutableFst> gone; // destroyed after the lock is released
        Library &lib = library();
        std::lock_guard guard(lib.lock);
        gone = lib.mutables.release(handle);
    } catch (...) {
        // Only the lock can throw here, and then nothing was changed.
    }
}

} // extern "C"
