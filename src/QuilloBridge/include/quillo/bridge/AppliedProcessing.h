#pragma once
// A set of post-processing steps, as bits of one signed 64-bit integer. Used
// both for what a caller asks a recogniser to do and for what a recogniser or
// the pipeline has already done. Its one member is `itn` (inverse text
// normalisation, bit 1); the empty set means nothing requested or applied.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

namespace quillo {

class AppliedProcessing {
public:
    constexpr AppliedProcessing() = default;
    explicit constexpr AppliedProcessing(std::int64_t rawValue) : m_rawValue(rawValue) {}
    // The set of the listed members: AppliedProcessing{AppliedProcessing::itn}.
    constexpr AppliedProcessing(std::initializer_list<AppliedProcessing> members)
    {
        for (const auto &member : members)
            m_rawValue |= member.m_rawValue;
    }

    static const AppliedProcessing itn;

    constexpr std::int64_t rawValue() const { return m_rawValue; }
    constexpr bool isEmpty() const { return m_rawValue == 0; }

    constexpr bool contains(AppliedProcessing member) const { return (m_rawValue & member.m_rawValue) == member.m_rawValue; }
    constexpr bool isSubsetOf(AppliedProcessing other) const { return (m_rawValue & ~other.m_rawValue) == 0; }
    constexpr bool isSupersetOf(AppliedProcessing other) const { return other.isSubsetOf(*this); }
    constexpr bool isDisjointWith(AppliedProcessing other) const { return (m_rawValue & other.m_rawValue) == 0; }

    constexpr AppliedProcessing unioned(AppliedProcessing other) const { return AppliedProcessing(m_rawValue | other.m_rawValue); }
    constexpr AppliedProcessing intersection(AppliedProcessing other) const { return AppliedProcessing(m_rawValue & other.m_rawValue); }
    constexpr AppliedProcessing symmetricDifference(AppliedProcessing other) const { return AppliedProcessing(m_rawValue ^ other.m_rawValue); }
    constexpr AppliedProcessing subtracting(AppliedProcessing other) const { return AppliedProcessing(m_rawValue & ~other.m_rawValue); }

    // Mutating forms. insert/remove report whether the set changed.
    constexpr bool insert(AppliedProcessing member)
    {
        const bool changed = !contains(member);
        m_rawValue |= member.m_rawValue;
        return changed;
    }
    constexpr bool remove(AppliedProcessing member)
    {
        const bool changed = !isDisjointWith(member);
        m_rawValue &= ~member.m_rawValue;
        return changed;
    }
    constexpr void formUnion(AppliedProcessing other) { m_rawValue |= other.m_rawValue; }
    constexpr void formIntersection(AppliedProcessing other) { m_rawValue &= other.m_rawValue; }
    constexpr void formSymmetricDifference(AppliedProcessing other) { m_rawValue ^= other.m_rawValue; }
    constexpr void subtract(AppliedProcessing other) { m_rawValue &= ~other.m_rawValue; }

    friend constexpr bool operator==(AppliedProcessing, AppliedProcessing) = default;

private:
    std::int64_t m_rawValue = 0;
};

inline constexpr AppliedProcessing AppliedProcessing::itn{std::int64_t{1}};

} // namespace quillo

template <>
struct std::hash<quillo::AppliedProcessing> {
    std::size_t operator()(quillo::AppliedProcessing set) const noexcept { return std::hash<std::int64_t>{}(set.rawValue()); }
};
