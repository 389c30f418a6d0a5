// Best path of A o B by a shortest-path search over (state of A, state of B,
// filter) triples. The filter keeps one path per way of interleaving epsilon
// moves: after A moved alone (filter 2) B may not move alone, after B moved
// alone (filter 1) A may not, and both-epsilon moves start only from filter 0.
//
// Weights may be negative (the Chinese tagger has hundreds of such arcs), so a
// Dijkstra search, which finishes a state for good when it leaves the queue,
// is not exact. Every move advances A along one of its arcs, or B along one of
// its input-epsilon arcs with A standing still. So when A is acyclic and B's
// input-epsilon arcs are too, which holds for a compiled string and the shipped
// transducers, every move goes up in (rank of a in A, input-epsilon rank of b
// in B), and taking the states in that order finishes each one after all its
// predecessors: each is expanded once, with its exact distance. Otherwise the
// search is label-correcting: by distance as Dijkstra's, but a state whose
// distance drops after its expansion is expanded again; a reachable cycle of
// negative weight is recognised when a path grows longer than the number of
// states reached, and fails the search.
//
// All scratch memory comes from one arena released when the search returns.
// The arena's first block is kept per thread for the next search: fresh pages
// cost a page fault each, which made up most of a search's time.
#include <libfst/ops/compose-shortest-path.h>

#include "../topological-order.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <memory_resource>
#include <new>
#include <queue>
#include <tuple>
#include <vector>

namespace quillo::libfst {

std::string_view describe(ComposeError error)
{
    switch (error) {
    case ComposeError::UnsupportedPathCount:
        return "Only zero or one best path can be asked for.";
    case ComposeError::OutOfMemory:
        return "There was not enough memory for the composition.";
    case ComposeError::TooManySearchStates:
        return "The composition has more states than the search can number.";
    case ComposeError::NegativeCycle:
        return "The composition has a reachable cycle of negative weight, so it has no best path.";
    }
    return "Unknown composition error.";
}

namespace {

constexpr std::uint32_t kNoId = 0xffffffffu;

struct StateTuple {
    StateId a;
    StateId b;
    std::uint8_t filter;

    friend bool operator==(const StateTuple &, const StateTuple &) = default;
};

struct Parent {
    Weight weight = kWeightOne;
    std::uint32_t predecessor = kNoId;
    Label ilabel = kEpsilon;
    Label olabel = kEpsilon;
    bool present = false;
};

struct SearchState {
    StateTuple tuple;
    Weight distance = kWeightZero;
    Parent parent;
    // Expanded with its present distance.
    bool done = false;
    // The steps of the path that gave the distance.
    std::uint32_t steps = 0;
};

// An entry of the queue: a distance, or the rank key of the ordered search.
template <class Key>
struct QueueItem {
    Key key;
    std::uint32_t id;
};

// Orders a heap as a min-heap by key, then by the smaller id.
struct Later {
    template <class Key>
    bool operator()(const QueueItem<Key> &x, const QueueItem<Key> &y) const
    {
        if (x.key != y.key)
            return x.key > y.key;
        return x.id > y.id;
    }
};

template <class Key>
using Queue = std::priority_queue<QueueItem<Key>, std::pmr::vector<QueueItem<Key>>, Later>;

struct TooManyStates {};
struct NegativeCycle {};

// The first block of a search's arena, kept per thread and grown to what the
// largest search so far needed (up to kMaxScratchBytes), so that later searches
// on that thread run in memory that is already mapped.
class ScratchBlock {
public:
    static constexpr std::size_t kInitialBytes = std::size_t(256) << 10;
    static constexpr std::size_t kMaxScratchBytes = std::size_t(64) << 20;

    std::byte *data() { return m_data.get(); }
    std::size_t size() const { return m_size; }

    // Best effort: without memory for a larger block the old one stays.
    void growTo(std::size_t bytes)
    {
        bytes = std::min(std::max(bytes, kInitialBytes), kMaxScratchBytes);
        if (bytes <= m_size)
            return;
        m_data.reset();
        m_size = 0;
        m_data.reset(new (std::nothrow) std::byte[bytes]);
        if (m_data)
            m_size = bytes;
    }

private:
    std::unique_ptr<std::byte[]> m_data;
    std::size_t m_size = 0;
};

thread_local ScratchBlock t_scratch;

// Passes allocations on to the ordinary allocator and counts their bytes.
class CountingResource final : public std::pmr::memory_resource {
public:
    std::size_t bytes() const { return m_bytes; }

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        void *p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        m_bytes += bytes;
        return p;
    }
    void do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    std::size_t m_bytes = 0;
};

std::size_t hashTuple(const StateTuple &t)
{
    std::uint64_t h = (std::uint64_t(t.a) << 32 | t.b) * 0x9e3779b97f4a7c15ull;
    h ^= std::uint64_t(t.filter) * 0xc2b2ae3d27d4eb4full;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return std::size_t(h);
}

class Search {
public:
    Search(const MutableFst &a, const Fst &b, ScratchBlock &scratch, std::pmr::memory_resource *upstream)
        : m_a(a)
        , m_b(b)
        , m_arena(scratch.data(), scratch.size(), upstream)
        , m_states(&m_arena)
        , m_index(&m_arena)
        , m_aRanks(&m_arena)
        , m_rankQueue(Later{}, std::pmr::vector<QueueItem<std::uint64_t>>(&m_arena))
        , m_distanceQueue(Later{}, std::pmr::vector<QueueItem<Weight>>(&m_arena))
    {
        m_index.assign(1024, kNoId);
    }

    MutableFst run()
    {
        m_order = m_b.inputEpsilonAcyclic() && rankA() ? Order::ByRank : Order::ByDistance;
        const std::uint32_t startId = lookUp({m_a.start(), m_b.start(), 0});
        m_states[startId].distance = kWeightOne;
        if (m_order == Order::ByRank)
            runByRank(startId);
        else
            runByDistance(startId);
        return bestPath();
    }

    SearchStats stats() const { return {m_states.size(), m_expanded}; }

private:
    enum class Order { ByRank, ByDistance };

    // The state being expanded, as it was when its expansion began.
    struct From {
        std::uint32_t id;
        Weight distance;
        std::uint32_t steps;
    };

    // Ranks A's states topologically into m_aRanks; false when A has a cycle.
    bool rankA()
    {
        m_aRanks.resize(m_a.numStates());
        std::pmr::vector<std::uint32_t> order(m_a.numStates(), &m_arena);
        return rankTopologically(m_aRanks, order, [this](StateId s, auto &&visit) {
            for (const Arc &x : m_a.state(s).arcs) {
                assert(x.nextstate < m_a.numStates());
                visit(x.nextstate);
            }
        });
    }

    std::uint64_t rankKey(const StateTuple &tuple) const
    {
        return std::uint64_t(m_aRanks[tuple.a]) << 32 | m_b.inputEpsilonRank(tuple.b);
    }

    // Every move goes up in rank, so a state leaves the queue after all its
    // predecessors did: its distance and parent are final when it is expanded,
    // and each state enters the queue once, when it is first reached.
    void runByRank(std::uint32_t startId)
    {
        m_rankQueue.push({rankKey(m_states[startId].tuple), startId});
        while (!m_rankQueue.empty()) {
            const std::uint32_t id = m_rankQueue.top().id;
            m_rankQueue.pop();
            m_states[id].done = true;
            visit(id);
        }
    }

    // By distance, as Dijkstra's; a state whose distance dropped after it was
    // expanded is queued and expanded again.
    void runByDistance(std::uint32_t startId)
    {
        m_distanceQueue.push({kWeightOne, startId});
        while (!m_distanceQueue.empty()) {
            const QueueItem<Weight> item = m_distanceQueue.top();
            m_distanceQueue.pop();
            SearchState &current = m_states[item.id];
            if (current.done || item.key != current.distance)
                continue; // stale copy
            current.done = true;
            visit(item.id);
        }
    }

    void visit(std::uint32_t id)
    {
        const SearchState &current = m_states[id];
        const From from{id, current.distance, current.steps};
        const StateTuple tuple = current.tuple;
        ++m_expanded;
        considerFinal(id, tuple, from.distance);
        expand(from, tuple);
    }

    void considerFinal(std::uint32_t id, const StateTuple &tuple, Weight distance)
    {
        const Weight aFinal = m_a.state(tuple.a).final;
        const Weight bFinal = m_b.state(tuple.b).final;
        if (!isFinite(aFinal) || !isFinite(bFinal))
            return;
        const Weight w = times(aFinal, bFinal);
        const Weight total = times(distance, w);
        if (!isFinite(total))
            return; // a path of weight zero is no path
        if (m_best == kNoId || total < m_bestTotal || (total == m_bestTotal && id < m_best)) {
            m_best = id;
            m_bestTotal = total;
            m_bestFinal = w;
        }
    }

    void expand(const From &from, const StateTuple &tuple)
    {
        const MutableState &aState = m_a.state(tuple.a);
        const StateRecord bState = m_b.state(tuple.b);
        const auto [epsFirst, epsLast] = m_b.arcsWithInput(bState, kEpsilon);

        // 1. matched moves
        for (const Arc &x : aState.arcs) {
            if (x.olabel == kEpsilon)
                continue;
            const auto [first, last] = m_b.arcsWithInput(bState, x.olabel);
            for (std::uint32_t k = first; k < last; ++k) {
                const ArcRecord y = m_b.arc(k);
                relax(from, {x.nextstate, y.nextstate, 0}, times(x.weight, y.weight), x.ilabel, y.olabel);
            }
        }
        // 2. A moves alone
        if (tuple.filter != 1) {
            for (const Arc &x : aState.arcs) {
                if (x.olabel == kEpsilon)
                    relax(from, {x.nextstate, tuple.b, 2}, x.weight, x.ilabel, kEpsilon);
            }
        }
        // 3. B moves alone
        if (tuple.filter != 2) {
            for (std::uint32_t k = epsFirst; k < epsLast; ++k) {
                const ArcRecord y = m_b.arc(k);
                relax(from, {tuple.a, y.nextstate, 1}, y.weight, kEpsilon, y.olabel);
            }
        }
        // 4. both move on epsilon
        if (tuple.filter == 0) {
            for (const Arc &x : aState.arcs) {
                if (x.olabel != kEpsilon)
                    continue;
                for (std::uint32_t k = epsFirst; k < epsLast; ++k) {
                    const ArcRecord y = m_b.arc(k);
                    relax(from, {x.nextstate, y.nextstate, 0}, times(x.weight, y.weight), x.ilabel, y.olabel);
                }
            }
        }
    }

    void relax(const From &from, const StateTuple &target, Weight step, Label ilabel, Label olabel)
    {
        assert(target.a < m_a.numStates());
        const Weight c = times(from.distance, step);
        if (!isFinite(c))
            return; // through an arc of weight zero nothing is reachable
        const std::size_t reached = m_states.size();
        const std::uint32_t q = lookUp(target);
        if (m_order == Order::ByRank && q == reached)
            m_rankQueue.push({rankKey(target), q});
        SearchState &state = m_states[q];
        if (state.done) {
            // Only the label-correcting search comes back to an expanded state,
            // and only a shorter path reopens it. An equal one keeps the parent,
            // so no tie can link parents into a loop, also on cycles of zero weight.
            assert(m_order == Order::ByDistance);
            if (!(c < state.distance))
                return;
            state.done = false;
        }
        const std::uint32_t steps = from.steps + 1;
        const bool update =
            c < state.distance || (c == state.distance && winsTie(state, steps, from.id, ilabel, olabel));
        if (!update)
            return;
        state.distance = c;
        state.parent = {step, from.id, ilabel, olabel, true};
        state.steps = steps;
        if (m_order == Order::ByDistance) {
            // A path with more steps than there are states passes one of them
            // twice; a search that only takes shorter paths then went round a
            // cycle of negative weight, and would do so for ever.
            if (state.steps >= m_states.size())
                throw NegativeCycle{};
            m_distanceQueue.push({c, q});
        }
    }

    // Between paths of equal distance into `state`: the one of fewer steps, then
    // the one from the smaller predecessor id, then by input label, then by
    // output label. Fewer steps first, because the ids follow the order of the
    // search, which here is not by distance: among the tagger's paths of equal
    // weight it would pick ones that add optional separators to a number.
    static bool winsTie(const SearchState &state, std::uint32_t steps, std::uint32_t from, Label ilabel, Label olabel)
    {
        const Parent &p = state.parent;
        return !p.present
               || std::tie(steps, from, ilabel, olabel) < std::tie(state.steps, p.predecessor, p.ilabel, p.olabel);
    }

    std::uint32_t lookUp(const StateTuple &tuple)
    {
        if ((m_count + 1) * 2 > m_index.size())
            grow();
        const std::size_t mask = m_index.size() - 1;
        for (std::size_t i = hashTuple(tuple) & mask;; i = (i + 1) & mask) {
            const std::uint32_t id = m_index[i];
            if (id == kNoId) {
                if (m_states.size() >= kNoId)
                    throw TooManyStates{};
                const auto newId = std::uint32_t(m_states.size());
                m_states.push_back(SearchState{tuple, kWeightZero, {}, false, 0});
                m_index[i] = newId;
                ++m_count;
                return newId;
            }
            if (m_states[id].tuple == tuple)
                return id;
        }
    }

    void grow()
    {
        std::pmr::vector<std::uint32_t> bigger(m_index.size() * 2, kNoId, &m_arena);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t id : m_index) {
            if (id == kNoId)
                continue;
            std::size_t i = hashTuple(m_states[id].tuple) & mask;
            while (bigger[i] != kNoId)
                i = (i + 1) & mask;
            bigger[i] = id;
        }
        m_index.swap(bigger);
    }

    MutableFst bestPath()
    {
        if (m_best == kNoId)
            return MutableFst{};
        std::pmr::vector<std::uint32_t> walk(&m_arena);
        std::uint32_t id = m_best;
        // Parents form no loop (see relax); the bound is a second guard that
        // never lets a broken chain run forever.
        while (id != 0) {
            const Parent &parent = m_states[id].parent;
            if (!parent.present || walk.size() >= m_states.size())
                return MutableFst{};
            walk.push_back(id);
            id = parent.predecessor;
        }

        MutableFst path;
        const std::size_t steps = walk.size();
        path.reserveStates(steps + 1);
        for (std::size_t k = 0; k <= steps; ++k)
            path.addState();
        path.setStart(0);
        for (std::size_t k = 0; k < steps; ++k) {
            const Parent &parent = m_states[walk[steps - 1 - k]].parent;
            path.reserveArcs(StateId(k), 1);
            path.addArc(StateId(k), Arc{parent.weight, parent.ilabel, parent.olabel, StateId(k + 1)});
        }
        path.setFinal(StateId(steps), m_bestFinal);
        return path;
    }

    const MutableFst &m_a;
    const Fst &m_b;
    std::pmr::monotonic_buffer_resource m_arena;
    std::pmr::vector<SearchState> m_states;
    std::pmr::vector<std::uint32_t> m_index;
    std::size_t m_count = 0;
    Order m_order = Order::ByDistance;
    std::pmr::vector<std::uint32_t> m_aRanks; // ByRank only
    Queue<std::uint64_t> m_rankQueue;
    Queue<Weight> m_distanceQueue;
    std::uint64_t m_expanded = 0;
    std::uint32_t m_best = kNoId;
    Weight m_bestTotal = kWeightZero;
    Weight m_bestFinal = kWeightZero;
};

} // namespace

std::variant<MutableFst, ComposeError> composeShortestPath(const MutableFst &a, const Fst &b, std::uint32_t count,
                                                           SearchStats *stats)
{
    if (stats)
        *stats = {};
    if (a.start() == kNoState)
        return MutableFst{};
    if (b.start() == kNoState || count == 0)
        return MutableFst{};
    if (count != 1)
        return ComposeError::UnsupportedPathCount;
    ScratchBlock &scratch = t_scratch;
    scratch.growTo(0);
    CountingResource upstream;
    try {
        MutableFst path;
        {
            Search search(a, b, scratch, &upstream);
            path = search.run();
            if (stats)
                *stats = search.stats();
        }
        // The arena is gone; make the next search's first block big enough.
        scratch.growTo(scratch.size() + upstream.bytes());
        return path;
    } catch (const std::bad_alloc &) {
        return ComposeError::OutOfMemory;
    } catch (const TooManyStates &) {
        return ComposeError::TooManySearchStates;
    } catch (const NegativeCycle &) {
        return ComposeError::NegativeCycle;
    }
}

} // namespace quillo::libfst
