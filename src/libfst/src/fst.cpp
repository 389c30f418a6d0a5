// Frozen transducers: reading a .libfst.fst file into one aligned buffer and
// checking the whole image before anything reads it in place.
#include <libfst/fst.h>

#include "topological-order.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::libfst {

// Turns a transducer file, or an image already in memory, into an immutable object whose tables
// are read straight from one owned buffer. Both entry points, load and fromImage, fill an aligned
// buffer and hand it to fromBuffer, which checks the header, then every state, then every arc, and
// only then constructs the object. The last step ranks the states along their input-epsilon arcs,
// which relies on the checks before it because it follows arc ranges and next states unchecked.
// Failure at any stage yields null, with the reason in the optional LoadFailure, and the buffer is
// freed by its owner.
static_assert(std::endian::native == std::endian::little,
              "the file format is little-endian and is read in place");

std::string_view describe(LoadError error)
{
    switch (error) {
    case LoadError::NullPath:
        return "No transducer file path was given.";
    case LoadError::PathTooLong:
        return "The transducer file path is 1024 bytes or longer.";
    case LoadError::OpenFailed:
        return "The transducer file could not be opened.";
    case LoadError::NotARegularFile:
        return "The transducer path does not name a regular file.";
    case LoadError::ReadFailed:
        return "The transducer file could not be read to its end.";
    case LoadError::OutOfMemory:
        return "There was not enough memory to load the transducer file.";
    case LoadError::TooShortForHeader:
        return "The transducer file is shorter than its 24-byte header.";
    case LoadError::BadMagic:
        return "The file is not a transducer file (wrong magic number).";
    case LoadError::UnsupportedVersion:
        return "The transducer file has an unsupported version.";
    case LoadError::UnsupportedFlags:
        return "The transducer file has unsupported flags.";
    case LoadError::TruncatedTables:
        return "The transducer file is shorter than its state and arc tables.";
    case LoadError::StartOutOfRange:
        return "The transducer file's start state does not exist.";
    case LoadError::ArcRangeOutsideTable:
        return "A state of the transducer file has arcs outside the arc table.";
    case LoadError::NextStateOutOfRange:
        return "An arc of the transducer file leads to a state that does not exist.";
    case LoadError::ArcsNotSortedByInput:
        return "A state of the transducer file has arcs not sorted by input label.";
    case LoadError::NanFinalWeight:
        return "A state of the transducer file has a final weight that is not a number.";
    case LoadError::NanArcWeight:
        return "An arc of the transducer file has a weight that is not a number.";
    }
    return "Unknown transducer load error.";
}

// Puts the index inside the sentence by moving the full stop behind it: NanFinalWeight at index 3
// ends in "not a number (state 3)." Only two errors count arcs; any other indexed error counts
// states, so a new arc error has to be added to isArc.
std::string message(const LoadFailure &failure)
{
    std::string text(describe(failure.error));
    if (failure.hasIndex) {
        const bool isArc = failure.error == LoadError::NextStateOutOfRange
                           || failure.error == LoadError::NanArcWeight;
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        text += isArc ? " (arc " : " (state ";
        text += std::to_string(failure.index);
        text += ").";
    }
    return text;
}

namespace {

// Weights are doubles at offset 8 of their records and are read in place, so the buffer's start
// needs a double's alignment. Allocation and deletion must both pass this value.
constexpr std::align_val_t kAlignment{8};

// Returns a null pointer constant so callers can report and return in one statement. The cleared
// flag keeps message() from printing the placeholder index 0.
std::nullptr_t fail(LoadFailure *failure, LoadError error)
{
    if (failure)
        *failure = {error, 0, false};
    return nullptr;
}

// The flag is set because index 0 is a real position: a fault in the first state or arc must still
// be reported with its number.
std::nullptr_t failAt(LoadFailure *failure, LoadError error, std::uint64_t index)
{
    if (failure)
        *failure = {error, index, true};
    return nullptr;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

std::uint32_t u32At(const std::byte *data, std::size_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

} // namespace

void Fst::AlignedDelete::operator()(std::byte *p) const
{
    ::operator delete[](p, kAlignment);
}

// Returns an empty Buffer when memory runs out instead of throwing, so each caller has to test the
// result.
Fst::Buffer Fst::allocate(std::size_t size)
{
    // At least one byte, so an empty request still yields a distinct buffer.
    void *raw = ::operator new[](size ? size : 1, kAlignment, std::nothrow);
    return Buffer(static_cast<std::byte *>(raw));
}

// Expects an image that fromBuffer has already checked, since the header fields are taken as they
// stand. m_data is taken from m_buffer because the parameter is empty after the move, so m_buffer
// must be declared before m_data in the class.
Fst::Fst(Buffer buffer, std::size_t size)
    : m_buffer(std::move(buffer)), m_data(m_buffer.get()), m_size(size)
{
    m_numStates = u32At(m_data, 8);
    m_numArcs = u32At(m_data, 12);
    m_start = u32At(m_data, 16);
    // The state count is widened before multiplying, so a large table's offset doesn't wrap at 32
    // bits.
    m_arcTableOffset = kFstHeaderSize + std::size_t(m_numStates) * kFstStateRecordSize;
}

Fst::~Fst() = default;

std::unique_ptr<Fst> Fst::load(const char *path, LoadFailure *failure)
{
    if (!path)
        return fail(failure, LoadError::NullPath);
    char copied[kFstMaxPathBuffer];
    const std::size_t length = ::strnlen(path, kFstMaxPathBuffer);
    // strnlen returns the full bound when it finds no terminator within it, so this also stops an
    // unterminated path before the copy below, which includes the terminator.
    if (length >= kFstMaxPathBuffer)
        return fail(failure, LoadError::PathTooLong);
    std::memcpy(copied, path, length + 1);

    const int fd = ::open(copied, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(failure, LoadError::OpenFailed);
    // From here on every return closes the descriptor, including the one that passes the buffer
    // on.
    FileCloser closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(failure, LoadError::ReadFailed);
    if (!S_ISREG(info.st_mode))
        return fail(failure, LoadError::NotARegularFile);
    if (info.st_size < off_t(kFstHeaderSize))
        return fail(failure, LoadError::TooShortForHeader);

    const auto size = std::size_t(info.st_size);
    Buffer buffer = allocate(size);
    if (!buffer)
        return fail(failure, LoadError::OutOfMemory);
    // One read may deliver fewer bytes than asked for, so the loop continues at the offset
    // reached. The size is the one fstat gave; bytes appended later are not read.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer.get() + done, size - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(failure, LoadError::ReadFailed);
        }
        if (got == 0) // the file shrank while we read it
            return fail(failure, LoadError::ReadFailed);
        done += std::size_t(got);
    }
    return fromBuffer(std::move(buffer), size, failure);
}

// Copies the image, so the caller's bytes may be unaligned and need not outlive the call.
std::unique_ptr<Fst> Fst::fromImage(std::span<const std::byte> image, LoadFailure *failure)
{
    if (image.size() < kFstHeaderSize)
        return fail(failure, LoadError::TooShortForHeader);
    Buffer buffer = allocate(image.size());
    if (!buffer)
        return fail(failure, LoadError::OutOfMemory);
    std::memcpy(buffer.get(), image.data(), image.size());
    return fromBuffer(std::move(buffer), image.size(), failure);
}

std::unique_ptr<Fst> Fst::fromBuffer(Buffer buffer, std::size_t size, LoadFailure *failure)
{
    const std::byte *data = buffer.get();
    if (size < kFstHeaderSize)
        return fail(failure, LoadError::TooShortForHeader);
    if (u32At(data, 0) != kFstMagic)
        return fail(failure, LoadError::BadMagic);
    std::uint16_t version;
    std::memcpy(&version, data + 4, sizeof version);
    if (version != kFstVersion)
        return fail(failure, LoadError::UnsupportedVersion);
    if (std::to_integer<std::uint8_t>(data[6]) != 0)
        return fail(failure, LoadError::UnsupportedFlags);

    // The counts are held in 64 bits so that neither the table size below nor a state's first +
    // count can wrap. An image longer than needed is accepted.
    const std::uint64_t numStates = u32At(data, 8);
    const std::uint64_t numArcs = u32At(data, 12);
    const std::uint32_t start = u32At(data, 16);
    const std::uint64_t needed = kFstHeaderSize + kFstStateRecordSize * numStates + kFstArcRecordSize * numArcs;
    if (std::uint64_t(size) < needed)
        return fail(failure, LoadError::TruncatedTables);
    // With no states only the empty transducer makes sense.
    if (start != kNoState && start >= numStates)
        return fail(failure, LoadError::StartOutOfRange);

    const std::size_t statesAt = kFstHeaderSize;
    const std::size_t arcsAt = statesAt + std::size_t(numStates) * kFstStateRecordSize;
    for (std::uint64_t s = 0; s < numStates; ++s) {
        const std::size_t at = statesAt + std::size_t(s) * kFstStateRecordSize;
        const std::uint64_t first = u32At(data, at);
        const std::uint64_t count = u32At(data, at + 4);
        double final;
        std::memcpy(&final, data + at + 8, sizeof final);
        if (std::isnan(final))
            return failAt(failure, LoadError::NanFinalWeight, s);
        // Must come before the sort check, which reads the arcs in this range. With 10 arcs, first
        // 8 and count 2 passes, count 3 fails; a state without arcs may have first equal to 10.
        if (first + count > numArcs)
            return failAt(failure, LoadError::ArcRangeOutsideTable, s);
        // Compares neighbours only, so states with no arc or one arc pass, as do equal labels.
        // arcsWithInput's binary searches depend on this order.
        for (std::uint64_t k = 1; k < count; ++k) {
            const std::size_t prev = arcsAt + std::size_t(first + k - 1) * kFstArcRecordSize;
            if (u32At(data, prev) > u32At(data, prev + kFstArcRecordSize))
                return failAt(failure, LoadError::ArcsNotSortedByInput, s);
        }
    }
    for (std::uint64_t a = 0; a < numArcs; ++a) {
        const std::size_t at = arcsAt + std::size_t(a) * kFstArcRecordSize;
        double weight;
        std::memcpy(&weight, data + at + 8, sizeof weight);
        if (std::isnan(weight))
            return failAt(failure, LoadError::NanArcWeight, a);
        if (u32At(data, at + 16) >= numStates)
            return failAt(failure, LoadError::NextStateOutOfRange, a);
    }

    std::unique_ptr<Fst> fst(new (std::nothrow) Fst(std::move(buffer), size));
    if (!fst || !fst->rankInputEpsilonArcs())
        return fail(failure, LoadError::OutOfMemory);
    return fst;
}

// Returns false only when memory runs out. A cycle of input-epsilon arcs is no load failure: the
// flag stays false and the ranks are dropped.
bool Fst::rankInputEpsilonArcs() noexcept
{
    try {
        std::vector<std::uint32_t> ranks(m_numStates);
        std::vector<std::uint32_t> order(m_numStates);
        // A state's input-epsilon arcs are the leading run of its sorted arcs.
        m_inputEpsilonAcyclic = rankTopologically(ranks, order, [this](StateId s, auto &&visit) {
            const StateRecord record = state(s);
            // The 32-bit sum can't wrap, because fromBuffer has held it to the arc count.
            for (std::uint32_t k = record.firstArc; k < record.firstArc + record.numArcs; ++k) {
                if (arcInputLabel(k) != kEpsilon)
                    break;
                visit(arc(k).nextstate);
            }
        });
        if (m_inputEpsilonAcyclic)
            m_inputEpsilonRanks = std::move(ranks);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Returns a half-open range of arc indices, empty when no arc has the label. With firstArc 10 and
// labels 0, 3, 3, 5, label 3 gives {11, 13} and label 4 gives {13, 13}.
std::pair<std::uint32_t, std::uint32_t> Fst::arcsWithInput(const StateRecord &state, Label label) const
{
    std::uint32_t lo = state.firstArc;
    std::uint32_t hi = state.firstArc + state.numArcs;
    // Lower bound: first arc with ilabel >= label.
    std::uint32_t first = lo;
    for (std::uint32_t n = hi - lo; n > 0;) {
        const std::uint32_t half = n / 2;
        if (arcInputLabel(first + half) < label) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    // Upper bound: first arc with ilabel > label.
    std::uint32_t last = first;
    // Starts at the lower bound, so last is never below first and only the remaining arcs are
    // searched. Stepping by half + 1 leaves out the arc just compared, so the range shrinks on
    // each pass.
    for (std::uint32_t n = hi - first; n > 0;) {
        const std::uint32_t half = n / 2;
        if (arcInputLabel(last + half) <= label) {
            last += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return {first, last};
}

} // namespace quillo::libfst
