#pragma once
// A table of owned objects addressed by 32-bit handles (slot indices). Each slot
// carries a generation that tells a reused or replaced slot apart, a pin count
// and a pending-free flag: freeing a pinned slot only marks it pending, and the
// last unpin releases it. Freed indices are reused most recently freed first.
// Not synchronised: the caller holds the library's lock around every call.
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace quillo::libfst {

using Handle = std::uint32_t;

// After 0xffffffff comes 1: a generation is never 0.
inline constexpr std::uint32_t nextGeneration(std::uint32_t generation)
{
    return generation == 0xffffffffu ? 1u : generation + 1u;
}

template <class T>
class HandleTable {
public:
    // Handles must fit the interface's non-negative 32-bit results.
    static constexpr std::size_t kMaxSlots = std::size_t(std::numeric_limits<std::int32_t>::max());

    // Stores `value` and returns its handle, or nothing when memory runs out or
    // the table is full; `value` is then released (once) by its unique_ptr.
    std::optional<Handle> add(std::unique_ptr<T> &value) noexcept
    {
        if (!m_free.empty()) {
            const Handle index = m_free.back();
            m_free.pop_back();
            Slot &slot = m_slots[index];
            slot.generation = nextGeneration(slot.generation);
            slot.value = std::move(value);
            slot.pins = 0;
            slot.pending = false;
            return index;
        }
        if (m_slots.size() >= kMaxSlots)
            return std::nullopt;
        try {
            // Keep room on the free stack for every slot, so release never allocates.
            m_free.reserve(m_slots.size() + 1);
            m_slots.push_back(Slot{std::move(value), 1, 0, false});
        } catch (const std::bad_alloc &) {
            return std::nullopt;
        }
        return Handle(m_slots.size() - 1);
    }

    bool isValid(Handle handle) const
    {
        return handle < m_slots.size() && !m_slots[handle].pending && m_slots[handle].value;
    }

    // The object behind a valid handle, or null.
    T *get(Handle handle) const { return isValid(handle) ? m_slots[handle].value.get() : nullptr; }

    std::uint32_t generation(Handle handle) const { return m_slots[handle].generation; }

    // Frees a valid handle. A pinned slot only turns pending (and invalid); the
    // last unpin releases it. Returns the object to destroy, if it goes now.
    std::unique_ptr<T> release(Handle handle)
    {
        if (!isValid(handle))
            return nullptr;
        Slot &slot = m_slots[handle];
        if (slot.pins > 0) {
            slot.pending = true;
            slot.generation = nextGeneration(slot.generation);
            return nullptr;
        }
        return releaseSlot(handle);
    }

    // Pins a valid handle, so its object outlives a release until unpin.
    bool pin(Handle handle)
    {
        if (!isValid(handle))
            return false;
        ++m_slots[handle].pins;
        return true;
    }

    // Undoes one pin; returns the object to destroy when this was the last pin
    // of a slot freed meanwhile.
    std::unique_ptr<T> unpin(Handle handle)
    {
        if (handle >= m_slots.size() || m_slots[handle].pins == 0)
            return nullptr;
        Slot &slot = m_slots[handle];
        --slot.pins;
        if (slot.pins == 0 && slot.pending) {
            slot.pending = false;
            return releaseSlot(handle);
        }
        return nullptr;
    }

    // Swaps the object behind a valid handle for `value` and advances the
    // generation; returns the previous object.
    std::unique_ptr<T> replace(Handle handle, std::unique_ptr<T> value)
    {
        Slot &slot = m_slots[handle];
        std::swap(slot.value, value);
        slot.generation = nextGeneration(slot.generation);
        return value;
    }

    std::size_t slotCount() const { return m_slots.size(); }

private:
    struct Slot {
        std::unique_ptr<T> value;
        std::uint32_t generation = 1;
        std::uint32_t pins = 0;
        bool pending = false;
    };

    std::unique_ptr<T> releaseSlot(Handle handle)
    {
        Slot &slot = m_slots[handle];
        std::unique_ptr<T> gone = std::move(slot.value);
        slot.generation = nextGeneration(slot.generation);
        m_free.push_back(handle); // capacity reserved in add()
        return gone;
    }

    std::vector<Slot> m_slots;
    std::vector<Handle> m_free;
};

} // namespace quillo::libfst
