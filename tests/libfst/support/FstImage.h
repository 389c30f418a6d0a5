#pragma once
// Hand-made .libfst.fst images for tests: a consistent image from a list of
// states (arcs sorted by input label like the converter does), and a raw
// builder whose every header and record field can be set to a broken value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <libfst/fst.h>
#include <libfst/mutable-fst.h>
#include <libfst/string.h>

namespace quillo::libfst::testing {

struct RawState {
    std::uint32_t firstArc = 0;
    std::uint32_t numArcs = 0;
    double final = kWeightZero;
};

struct RawArc {
    std::uint32_t ilabel = 0;
    std::uint32_t olabel = 0;
    double weight = 0.0;
    std::uint32_t nextstate = 0;
};

struct RawImage {
    std::uint32_t magic = kFstMagic;
    std::uint16_t version = kFstVersion;
    std::uint8_t flags = 0;
    std::uint8_t reserved = 0;
    std::optional<std::uint32_t> numStates; // defaults to states.size()
    std::optional<std::uint32_t> numArcs;   // defaults to arcs.size()
    std::uint32_t start = 0;
    std::vector<RawState> states;
    std::vector<RawArc> arcs;
    std::size_t trailingBytes = 0;
};

template <class T>
void put(std::vector<std::byte> &out, T value)
{
    const std::size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

inline std::vector<std::byte> bytesOf(const RawImage &image)
{
    std::vector<std::byte> out;
    put(out, image.magic);
    put(out, image.version);
    put(out, image.flags);
    put(out, image.reserved);
    put(out, image.numStates.value_or(std::uint32_t(image.states.size())));
    put(out, image.numArcs.value_or(std::uint32_t(image.arcs.size())));
    put(out, image.start);
    put(out, std::uint32_t(0));
    for (const RawState &s : image.states) {
        put(out, s.firstArc);
        put(out, s.numArcs);
        put(out, s.final);
    }
    for (const RawArc &a : image.arcs) {
        put(out, a.ilabel);
        put(out, a.olabel);
        put(out, a.weight);
        put(out, a.nextstate);
        put(out, std::uint32_t(0xdeadbeef)); // reserved: never read
    }
    out.resize(out.size() + image.trailingBytes, std::byte{0x5a});
    return out;
}

// A state of a test transducer: its final weight and its arcs in any order.
struct TestState {
    double final = kWeightZero;
    std::vector<Arc> arcs;
};

// The raw image of a consistent transducer; each state's arcs are sorted by
// input label (stable), as the file format requires.
inline RawImage rawImageOf(const std::vector<TestState> &states, std::uint32_t start = 0)
{
    RawImage image;
    image.start = start;
    for (const TestState &s : states) {
        std::vector<Arc> arcs = s.arcs;
        std::stable_sort(arcs.begin(), arcs.end(), [](const Arc &x, const Arc &y) { return x.ilabel < y.ilabel; });
        image.states.push_back({std::uint32_t(image.arcs.size()), std::uint32_t(arcs.size()), s.final});
        for (const Arc &a : arcs)
            image.arcs.push_back({a.ilabel, a.olabel, a.weight, a.nextstate});
    }
    return image;
}

inline std::unique_ptr<Fst> frozenOf(const std::vector<TestState> &states, std::uint32_t start = 0)
{
    LoadFailure failure;
    auto fst = Fst::fromImage(bytesOf(rawImageOf(states, start)), &failure);
    if (!fst)
        throw std::runtime_error("test transducer does not load: " + message(failure));
    return fst;
}

inline void writeFile(const std::filesystem::path &path, const std::vector<std::byte> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The byte string of a text, as the library's labels expect it.
inline MutableFst compiled(std::string_view text)
{
    return compileString({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

// The total weight of a linear transducer: its arc weights and the last final weight.
inline double pathWeight(const MutableFst &path)
{
    double total = 0.0;
    StateId s = path.start();
    for (std::size_t steps = 0; s != kNoState && steps <= path.numStates(); ++steps) {
        const MutableState &state = path.state(s);
        if (state.arcs.empty())
            return total + state.final;
        total += state.arcs.front().weight;
        s = state.arcs.front().nextstate;
    }
    throw std::runtime_error("not a linear transducer");
}

inline std::string outputOf(const MutableFst &path)
{
    const auto bytes = printStringFromTape(path);
    if (!bytes)
        throw std::runtime_error("not a string");
    return std::string(bytes->begin(), bytes->end());
}

} // namespace quillo::libfst::testing
