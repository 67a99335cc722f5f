#ifndef KYDICTINDEX_H
#define KYDICTINDEX_H

#include "kyDictTable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

/// The lookup index of a kyDict: an open-addressing table (linear probing,
/// power-of-two capacity, at most three quarters full) from 64-bit hashes to
/// records of the dictionary (an entry, or a bucket node). It only speeds up
/// look-ups: the buckets keep every entry, their order and the stored
/// hashes, so a dictionary without an index gives the same answers by
/// walking them. Slots hold the full hash, so a probe looks at a record only
/// when the hashes agree, and removal shifts later slots back (no
/// tombstones). A slot with a null record is empty.
class kyDictIndex
{
public:
    kyDictIndex() : m_slots(nullptr), m_mask(0), m_used(0), m_shift(64) {}
    ~kyDictIndex() { release(); }
    kyDictIndex(const kyDictIndex&) = delete;
    kyDictIndex& operator=(const kyDictIndex&) = delete;

    unsigned int getUsed() const { return m_used; }

    /// The record under hash for which match(record) holds, or null.
    template <class Match>
    void* find(std::uint64_t hash, Match&& match) const
    {
        if (!m_slots)
            return nullptr;
        for (std::size_t i = home(hash);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.record)
                return nullptr;
            if (slot.hash == hash && match(slot.record))
                return slot.record;
        }
    }

    /// Starts fetching the first slot of hash into the cache (a hint only).
    void prefetch(std::uint64_t hash) const
    {
        if (m_slots)
            __builtin_prefetch(&m_slots[home(hash)]);
    }

    /// Makes room for count more records, so that that many inserts cannot
    /// fail; true when the slots moved to a larger table. Throws
    /// std::bad_alloc, changing nothing, when memory runs out.
    bool reserve(unsigned int count)
    {
        if (m_slots && (m_used + static_cast<std::uint64_t>(count)) * 4 <= (m_mask + 1ull) * 3)
            return false;
        grow(m_used + static_cast<std::uint64_t>(count));
        return true;
    }

    /// The slot of the record under hash for which match(record) holds, else
    /// the empty slot where such a record belongs. reserve() must have made
    /// room for a record filled into an empty slot.
    template <class Match>
    void** slot(std::uint64_t hash, Match&& match)
    {
        for (std::size_t i = home(hash);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.record || (slot.hash == hash && match(slot.record)))
                return &slot.record;
        }
    }
    /// Fills the empty slot that slot() returned.
    void fill(void** where, std::uint64_t hash, void* record)
    {
        Slot* slot = reinterpret_cast<Slot*>(reinterpret_cast<char*>(where) - offsetof(Slot, record));
        slot->record = record;
        slot->hash = hash;
        ++m_used;
    }

    /// Replaces the record stored under hash (found by address) by
    /// replacement, or removes it when replacement is null. Nothing when the
    /// record is not there.
    void replace(std::uint64_t hash, const void* record, void* replacement)
    {
        if (!m_slots)
            return;
        for (std::size_t i = home(hash);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.record)
                return;
            if (slot.record == record) {
                if (replacement)
                    slot.record = replacement;
                else
                    erase(i);
                return;
            }
        }
    }

    /// Empties the index and frees its table.
    void release()
    {
        kyDictTableRelease(m_slots, m_slots ? (m_mask + 1) * sizeof(Slot) : 0);
        m_slots = nullptr;
        m_mask = 0;
        m_used = 0;
        m_shift = 64;
    }

private:
    struct Slot
    {
        void* record;
        std::uint64_t hash;
    };

    /// The top bits of the hash choose the first slot.
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> m_shift); }

    /// A table for at least `wanted` records, the present ones moved in.
    void grow(std::uint64_t wanted)
    {
        std::size_t capacity = m_slots ? (m_mask + 1) * 2 : 16;
        while (wanted * 4 > capacity * 3ull)
            capacity *= 2;
        Slot* slots = static_cast<Slot*>(kyDictTableAllocate(capacity * sizeof(Slot)));
        std::memset(static_cast<void*>(slots), 0, capacity * sizeof(Slot));
        Slot* old = m_slots;
        const std::size_t oldCapacity = old ? m_mask + 1 : 0;
        m_slots = slots;
        m_mask = capacity - 1;
        m_shift = 64 - static_cast<unsigned int>(__builtin_ctzll(capacity));
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (!old[i].record)
                continue;
            std::size_t j = home(old[i].hash);
            while (m_slots[j].record)
                j = (j + 1) & m_mask;
            m_slots[j] = old[i];
        }
        kyDictTableRelease(old, oldCapacity * sizeof(Slot));
    }

    /// Empties slot i and moves back the slots after it that would otherwise
    /// stand beyond a gap on their probe path.
    void erase(std::size_t i)
    {
        --m_used;
        std::size_t gap = i;
        for (std::size_t j = (i + 1) & m_mask;; j = (j + 1) & m_mask) {
            if (!m_slots[j].record)
                break;
            // Slot j may fill the gap unless its home lies cyclically in (gap, j].
            const std::size_t want = home(m_slots[j].hash);
            if (((j - want) & m_mask) >= ((j - gap) & m_mask)) {
                m_slots[gap] = m_slots[j];
                gap = j;
            }
        }
        m_slots[gap].record = nullptr;
        m_slots[gap].hash = 0;
    }

    Slot* m_slots;
    std::size_t m_mask;
    unsigned int m_used;
    unsigned int m_shift;
};

#endif
