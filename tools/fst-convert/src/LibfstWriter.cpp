/*
 * Builds the image in memory as a 24-byte header, a 16-byte record for each state and then 24
 * bytes for each arc. A state record holds the index of its first arc, so the second loop must
 * visit the states in the same order as the first. Counts and labels are cast to 32 bits without a
 * check, which relies on the limits readOpenFst() enforces.
 */
#include <quillo/fstconvert/LibfstWriter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillo::fstconvert {

namespace {

constexpr std::uint32_t kMagic = 0x46535421u;
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kNoState = 0xffffffffu;

class ImageWriter {
public:
    explicit ImageWriter(std::vector<std::byte> &out) : m_out(out) {}
    template <class T>
    void put(T value)
    {
        const std::size_t at = m_out.size();
        m_out.resize(at + sizeof value);
        std::memcpy(m_out.data() + at, &value, sizeof value);
    }

private:
    std::vector<std::byte> &m_out;
};

std::uint32_t shifted(std::int32_t label)
{
    // Label 0 (epsilon) stays 0, while 97 becomes 98. The cast comes before the addition, so the
    // largest label cannot overflow a signed integer.
    return label == 0 ? 0u : std::uint32_t(label) + 1u;
}

double widened(float weight)
{
    // Infinities stay infinities; every float is exactly a double.
    return double(weight);
}

} // namespace

std::vector<std::byte> writeLibfstImage(const SourceFst &fst)
{
    std::vector<std::byte> image;
    image.reserve(24 + 16 * fst.states.size() + 24 * fst.numArcs);
    ImageWriter out(image);
    out.put(kMagic);
    out.put(kVersion);
    out.put(std::uint8_t(0)); // flags
    out.put(std::uint8_t(0)); // reserved
    out.put(std::uint32_t(fst.states.size()));
    out.put(std::uint32_t(fst.numArcs));
    out.put(fst.start < 0 ? kNoState : std::uint32_t(fst.start));
    out.put(std::uint32_t(0)); // reserved

    // Running total of the arcs before each state: states with 2, 0 and 3 arcs get 0, 2 and 2.
    std::uint32_t firstArc = 0;
    for (const SourceState &state : fst.states) {
        out.put(firstArc);
        out.put(std::uint32_t(state.arcs.size()));
        // OpenFst's zero (not final) is +infinity, which widens to +infinity.
        out.put(widened(state.final));
        firstArc += std::uint32_t(state.arcs.size());
    }
    std::vector<SourceArc> arcs;
    for (const SourceState &state : fst.states) {
        // Sorted in a copy, because the source is const; the buffer is reused from state to state.
        arcs.assign(state.arcs.begin(), state.arcs.end());
        std::stable_sort(arcs.begin(), arcs.end(), [](const SourceArc &x, const SourceArc &y) {
            return shifted(x.ilabel) < shifted(y.ilabel);
        });
        for (const SourceArc &arc : arcs) {
            out.put(shifted(arc.ilabel));
            out.put(shifted(arc.olabel));
            out.put(widened(arc.weight));
            out.put(std::uint32_t(arc.nextstate));
            out.put(std::uint32_t(0)); // reserved
        }
    }
    return image;
}

} // namespace quillo::fstconvert
