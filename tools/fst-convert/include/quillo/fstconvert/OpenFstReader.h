#pragma once
// Reads a transducer from OpenFst's binary file format: a vector transducer
// with standard (tropical, 32-bit float) arcs, optionally with symbol tables,
// which are skipped. Everything is checked before it is returned: counts,
// labels, target states and weights. Pure: no I/O, any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillo::fstconvert {

struct SourceArc {
    std::int32_t ilabel = 0;
    std::int32_t olabel = 0;
    float weight = 0.0f;
    std::int32_t nextstate = 0;
};

struct SourceState {
    float final = 0.0f;
    std::vector<SourceArc> arcs;
};

struct SourceFst {
    std::int64_t start = -1; // -1: no start state
    std::vector<SourceState> states;
    std::uint64_t numArcs = 0;
};

enum class ReadError {
    Truncated,
    BadMagic,
    UnsupportedFstType,
    UnsupportedArcType,
    UnsupportedVersion,
    BadSymbolTable,
    NegativeCount,
    TooManyStates,
    TooManyArcs,
    StartOutOfRange,
    NegativeLabel,
    NextStateOutOfRange,
    NanWeight,
};

std::string_view describe(ReadError error);

struct ReadFailure {
    ReadError error = ReadError::Truncated;
    std::string detail; // the offending type name, state or arc, where there is one
};

std::string message(const ReadFailure &failure);

std::variant<SourceFst, ReadFailure> readOpenFst(std::span<const std::byte> bytes);

} // namespace quillo::fstconvert
