#pragma once
// A frozen transducer: the image of one .libfst.fst file in one owned,
// 8-byte-aligned buffer, read in place. An Fst exists only after the whole
// image passed validation, so every accessor below stays inside the buffer.
// Beside the image it keeps one thing the loader derives: a topological rank of
// the states within the input-epsilon arcs, which the best-path search orders by.
// Immutable after construction: any number of threads may read one Fst.
//
// File layout (little-endian): a 24-byte header (magic 0x46535421, u16 version
// 1, u8 flags 0, u8 reserved, u32 numStates, u32 numArcs, u32 start, u32
// reserved), numStates 16-byte state records (u32 firstArc, u32 numArcs, f64
// final) and numArcs 24-byte arc records (u32 ilabel, u32 olabel, f64 weight,
// u32 nextstate, u32 reserved). Bytes after the arc table are ignored.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libfst/arc.h>

namespace quillo::libfst {

inline constexpr std::uint32_t kFstMagic = 0x46535421u;
inline constexpr std::uint16_t kFstVersion = 1;
inline constexpr std::size_t kFstHeaderSize = 24;
inline constexpr std::size_t kFstStateRecordSize = 16;
inline constexpr std::size_t kFstArcRecordSize = 24;
// Paths are copied into a buffer of this size with their terminating NUL.
inline constexpr std::size_t kFstMaxPathBuffer = 1024;

enum class LoadError {
    NullPath,
    PathTooLong,
    OpenFailed,
    NotARegularFile,
    ReadFailed,
    OutOfMemory,
    TooShortForHeader,
    BadMagic,
    UnsupportedVersion,
    UnsupportedFlags,
    TruncatedTables,
    StartOutOfRange,
    ArcRangeOutsideTable,
    NextStateOutOfRange,
    ArcsNotSortedByInput,
    NanFinalWeight,
    NanArcWeight,
};

std::string_view describe(LoadError error);

// Why a file was refused, with the state or arc record at fault where one is.
struct LoadFailure {
    LoadError error = LoadError::ReadFailed;
    std::uint64_t index = 0; // state index for state checks, arc index for arc checks
    bool hasIndex = false;
};

// The fixed description; where a record is at fault it ends "... (state N)." or "... (arc N).".
std::string message(const LoadFailure &failure);

struct StateRecord {
    std::uint32_t firstArc;
    std::uint32_t numArcs;
    Weight final;
};

struct ArcRecord {
    Label ilabel;
    Label olabel;
    Weight weight;
    StateId nextstate;
};

class Fst {
public:
    // Reads and checks the file at `path` (relative to the current folder when
    // relative). On failure returns null and, when `failure` is given, says why.
    static std::unique_ptr<Fst> load(const char *path, LoadFailure *failure = nullptr);
    // Copies `image` into an aligned buffer of its own and checks it like a file.
    static std::unique_ptr<Fst> fromImage(std::span<const std::byte> image, LoadFailure *failure = nullptr);

    ~Fst();
    Fst(const Fst &) = delete;
    Fst &operator=(const Fst &) = delete;

    std::uint32_t numStates() const { return m_numStates; }
    std::uint32_t numArcs() const { return m_numArcs; }
    StateId start() const { return m_start; }

    // `state` must be below numStates().
    StateRecord state(StateId state) const
    {
        const std::size_t at = kFstHeaderSize + std::size_t(state) * kFstStateRecordSize;
        return {readU32(at), readU32(at + 4), readF64(at + 8)};
    }
    // `index` must be below numArcs().
    ArcRecord arc(std::uint32_t index) const
    {
        const std::size_t at = arcOffset(index);
        return {readU32(at), readU32(at + 4), readF64(at + 8), readU32(at + 16)};
    }
    Label arcInputLabel(std::uint32_t index) const { return readU32(arcOffset(index)); }

    // The arcs of `state` with input label `label`, as the index range [first, last):
    // two binary searches over the state's arcs, which are sorted by input label.
    std::pair<std::uint32_t, std::uint32_t> arcsWithInput(const StateRecord &state, Label label) const;

    // Whether the input-epsilon arcs form no cycle. When they do not, each of
    // them leads from a state to one of higher inputEpsilonRank() (a position
    // in a topological order of that subgraph, computed once at load).
    bool inputEpsilonAcyclic() const { return m_inputEpsilonAcyclic; }
    // `state` must be below numStates(), and inputEpsilonAcyclic() true.
    std::uint32_t inputEpsilonRank(StateId state) const { return m_inputEpsilonRanks[state]; }

    std::span<const std::byte> image() const { return {m_data, m_size}; }

private:
    struct AlignedDelete {
        void operator()(std::byte *p) const;
    };
    using Buffer = std::unique_ptr<std::byte[], AlignedDelete>;

    Fst(Buffer buffer, std::size_t size);
    // Sets the input-epsilon ranks; false when memory ran out.
    bool rankInputEpsilonArcs() noexcept;
    static std::unique_ptr<Fst> fromBuffer(Buffer buffer, std::size_t size, LoadFailure *failure);
    static Buffer allocate(std::size_t size);

    std::size_t arcOffset(std::uint32_t index) const
    {
        return m_arcTableOffset + std::size_t(index) * kFstArcRecordSize;
    }
    std::uint32_t readU32(std::size_t offset) const
    {
        std::uint32_t v;
        std::memcpy(&v, m_data + offset, sizeof v);
        return v;
    }
    double readF64(std::size_t offset) const
    {
        double v;
        std::memcpy(&v, m_data + offset, sizeof v);
        return v;
    }

    Buffer m_buffer;
    const std::byte *m_data = nullptr;
    std::size_t m_size = 0;
    std::uint32_t m_numStates = 0;
    std::uint32_t m_numArcs = 0;
    StateId m_start = kNoState;
    std::size_t m_arcTableOffset = 0;
    std::vector<std::uint32_t> m_inputEpsilonRanks; // one per state when acyclic, else empty
    bool m_inputEpsilonAcyclic = false;
};

} // namespace quillo::libfst
