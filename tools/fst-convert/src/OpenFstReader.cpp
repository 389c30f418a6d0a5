/*
 * Parses the file from front to back through a bounds-checked Cursor: the header, the optional
 * symbol tables, then each state followed directly by its arcs. The first problem ends the parse
 * with a ReadFailure, so the caller gets a whole transducer or an error, not a part of one. Counts
 * taken from the file are compared with the bytes left before memory is set aside for them, so a
 * short file cannot ask for a huge allocation. The limits on states and arcs keep both within the
 * 32-bit fields that the image writer fills.
 */
#include <quillo/fstconvert/OpenFstReader.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace quillo::fstconvert {

// Values are copied from the file without swapping bytes, so a big-endian build has to fail here.
static_assert(std::endian::native == std::endian::little, "OpenFst files are read as little-endian");

std::string_view describe(ReadError error)
{
    // There is no default case, so compilers can warn when a new error has no text; the return
    // after the switch covers values outside the enum.
    switch (error) {
    case ReadError::Truncated:
        return "The OpenFst file ends before its data does.";
    case ReadError::BadMagic:
        return "The file is not an OpenFst transducer (wrong magic number).";
    case ReadError::UnsupportedFstType:
        return "Only OpenFst vector transducers can be converted.";
    case ReadError::UnsupportedArcType:
        return "Only OpenFst standard (tropical) arcs can be converted.";
    case ReadError::UnsupportedVersion:
        return "The OpenFst file has an unsupported version.";
    case ReadError::BadSymbolTable:
        return "A symbol table in the OpenFst file is malformed.";
    case ReadError::NegativeCount:
        return "The OpenFst file has a negative count.";
    case ReadError::TooManyStates:
        return "The transducer has too many states for the target format.";
    case ReadError::TooManyArcs:
        return "The transducer has too many arcs for the target format.";
    case ReadError::StartOutOfRange:
        return "The OpenFst file's start state does not exist.";
    case ReadError::NegativeLabel:
        return "An arc of the OpenFst file has a negative label.";
    case ReadError::NextStateOutOfRange:
        return "An arc of the OpenFst file leads to a state that does not exist.";
    case ReadError::NanWeight:
        return "The OpenFst file has a weight that is not a number.";
    }
    return "Unknown OpenFst read error.";
}

std::string message(const ReadFailure &failure)
{
    std::string text(describe(failure.error));
    // For example, a bad label ends in "(state 3 arc 0)".
    if (!failure.detail.empty())
        text += " (" + failure.detail + ")";
    return text;
}

namespace {

constexpr std::int32_t kFstMagic = 2125659606;
constexpr std::int32_t kSymbolTableMagic = 2125658996;
constexpr std::int32_t kVectorVersion = 2;
constexpr std::int32_t kHasInputSymbols = 0x1;
constexpr std::int32_t kHasOutputSymbols = 0x2;
constexpr std::uint64_t kMaxStates = 0xfffffffeull; // 0xffffffff means "no state"
constexpr std::uint64_t kMaxArcs = 0xffffffffull;
// Two labels, a weight and a target state, four bytes each.
constexpr std::size_t kArcBytes = 16;

// Reads forward through bytes it does not own, so they must outlive it. The position never passes
// the end, which keeps the unsigned subtraction in read() and remaining() from wrapping round.
class Cursor {
public:
    explicit Cursor(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    template <class T>
    std::optional<T> read()
    {
        if (m_bytes.size() - m_at < sizeof(T))
            return std::nullopt;
        T value;
        // Copied because strings of any length come before the numbers, so these may not be
        // aligned for their type.
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }

    std::optional<std::string> readString()
    {
        const auto length = read<std::int32_t>();
        // The sign is tested before the cast, which would turn -1 into a huge size. A length of 10
        // with 4 bytes left gives nullopt.
        if (!length || *length < 0 || std::size_t(*length) > remaining())
            return std::nullopt;
        std::string text(reinterpret_cast<const char *>(m_bytes.data() + m_at), std::size_t(*length));
        m_at += std::size_t(*length);
        return text;
    }

    std::size_t remaining() const { return m_bytes.size() - m_at; }

private:
    std::span<const std::byte> m_bytes;
    std::size_t m_at = 0;
};

ReadFailure failure(ReadError error, std::string detail = {})
{
    return ReadFailure{error, std::move(detail)};
}

// Moves past one symbol table. Its entries vary in length, so each has to be walked to find where
// the next part of the file begins.
bool skipSymbolTable(Cursor &in)
{
    const auto magic = in.read<std::int32_t>();
    if (!magic || *magic != kSymbolTableMagic)
        return false;
    if (!in.readString())
        return false;
    const auto availableKey = in.read<std::int64_t>();
    const auto size = in.read<std::int64_t>();
    if (!availableKey || !size || *size < 0)
        return false;
    // An exaggerated size does no harm: an entry takes at least 12 bytes, so the reads soon run
    // out and end the loop.
    for (std::int64_t i = 0; i < *size; ++i) {
        if (!in.readString() || !in.read<std::int64_t>())
            return false;
    }
    return true;
}

} // namespace

std::variant<SourceFst, ReadFailure> readOpenFst(std::span<const std::byte> bytes)
{
    Cursor in(bytes);
    const auto magic = in.read<std::int32_t>();
    if (!magic)
        return failure(ReadError::Truncated);
    if (*magic != kFstMagic)
        return failure(ReadError::BadMagic);
    const auto fstType = in.readString();
    const auto arcType = in.readString();
    if (!fstType || !arcType)
        return failure(ReadError::Truncated);
    if (*fstType != "vector")
        return failure(ReadError::UnsupportedFstType, *fstType);
    if (*arcType != "standard")
        return failure(ReadError::UnsupportedArcType, *arcType);
    // The fields are read in file order and tested together afterwards. The properties and
    // headerArcs are read only to get past them; the arcs are counted from the states instead.
    const auto version = in.read<std::int32_t>();
    const auto flags = in.read<std::int32_t>();
    const auto properties = in.read<std::uint64_t>();
    const auto start = in.read<std::int64_t>();
    const auto numStates = in.read<std::int64_t>();
    const auto headerArcs = in.read<std::int64_t>();
    if (!version || !flags || !properties || !start || !numStates || !headerArcs)
        return failure(ReadError::Truncated);
    if (*version != kVectorVersion)
        return failure(ReadError::UnsupportedVersion, std::to_string(*version));
    // When both tables are present the input one comes first, so these two checks must keep their
    // order.
    if ((*flags & kHasInputSymbols) && !skipSymbolTable(in))
        return failure(ReadError::BadSymbolTable, "input");
    if ((*flags & kHasOutputSymbols) && !skipSymbolTable(in))
        return failure(ReadError::BadSymbolTable, "output");
    if (*numStates < 0)
        return failure(ReadError::NegativeCount, "states");
    if (std::uint64_t(*numStates) > kMaxStates)
        return failure(ReadError::TooManyStates);
    // With 3 states the start may be -1 to 2; with none, only -1 passes.
    if (*start < -1 || *start >= *numStates)
        return failure(ReadError::StartOutOfRange);
    // Every state takes at least 12 bytes, so a count beyond that is a lie.
    if (std::uint64_t(*numStates) > in.remaining() / 12)
        return failure(ReadError::Truncated);

    SourceFst fst;
    fst.start = *start;
    fst.states.resize(std::size_t(*numStates));
    for (std::size_t s = 0; s < fst.states.size(); ++s) {
        SourceState &state = fst.states[s];
        const auto final = in.read<float>();
        const auto numArcs = in.read<std::int64_t>();
        if (!final || !numArcs)
            return failure(ReadError::Truncated);
        // Only NaN is refused. Infinity has to pass, since +infinity marks a state that is not
        // final.
        if (std::isnan(*final))
            return failure(ReadError::NanWeight, "final weight of state " + std::to_string(s));
        if (*numArcs < 0)
            return failure(ReadError::NegativeCount, "arcs of state " + std::to_string(s));
        // Dividing the bytes left avoids the overflow that multiplying the count could cause: 40
        // bytes allow 2 arcs. The unchecked reads in the arc loop depend on this test.
        if (std::uint64_t(*numArcs) > in.remaining() / kArcBytes)
            return failure(ReadError::Truncated);
        if (fst.numArcs + std::uint64_t(*numArcs) > kMaxArcs)
            return failure(ReadError::TooManyArcs);
        state.final = *final;
        state.arcs.resize(std::size_t(*numArcs));
        for (std::size_t k = 0; k < state.arcs.size(); ++k) {
            SourceArc &arc = state.arcs[k];
            // Dereferenced without a test, because the bytes for all of this state's arcs are
            // known to be there.
            arc.ilabel = *in.read<std::int32_t>();
            arc.olabel = *in.read<std::int32_t>();
            arc.weight = *in.read<float>();
            arc.nextstate = *in.read<std::int32_t>();
            const std::string where = "state " + std::to_string(s) + " arc " + std::to_string(k);
            if (arc.ilabel < 0 || arc.olabel < 0)
                return failure(ReadError::NegativeLabel, where);
            // Compared with the declared number of states, not those read so far, because an arc
            // may lead to a later state.
            if (arc.nextstate < 0 || arc.nextstate >= *numStates)
                return failure(ReadError::NextStateOutOfRange, where);
            if (std::isnan(arc.weight))
                return failure(ReadError::NanWeight, where);
        }
        fst.numArcs += std::uint64_t(*numArcs);
    }
    return fst;
}

} // namespace quillo::fstconvert
