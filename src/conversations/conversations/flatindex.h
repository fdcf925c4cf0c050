#pragma once

#include "conversations/hugepages.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace indexseed {
uint64_t fromSystem();
} // namespace indexseed

// Mixed into every hash of the tables, random per process: addresses and
// ports are the sender's to choose, and against a hash known in advance a
// flood could be made of keys that all land in one run of slots.
inline uint64_t indexSeed()
{
    static const uint64_t seed = indexseed::fromSystem();
    return seed;
}

inline uint64_t mixBits(uint64_t bits)
{
    bits ^= indexSeed();
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdULL;
    bits ^= bits >> 33;
    bits *= 0xc4ceb9fe1a85ec53ULL;
    return bits ^ (bits >> 33);
}

inline uint64_t indexHash(uint64_t key)
{
    return mixBits(key);
}

// Small keys to row numbers (or other small unsigned values), in one array
// probed linearly: a look-up reads one or two cache lines and never
// allocates. Entries are only added; the tables it serves only grow until
// cleared. A key type other than uint64_t brings an indexHash of its own and ==.
template <typename Key, typename Value = uint32_t>
class FlatIndex
{
public:
    static constexpr Value absent = std::numeric_limits<Value>::max();

    Value find(const Key& key) const
    {
        if (buckets.empty())
            return absent;
        for (size_t at = indexHash(key) & mask;; at = (at + 1) & mask) {
            const Slot& slot = buckets[at];
            if (slot.value == absent || slot.key == key)
                return slot.value;
        }
    }

    // The value stored for the key, which is stored with the given value when
    // absent; a value of its own can be changed in place. value is not absent.
    Value& insert(const Key& key, Value value)
    {
        if ((count + 1) * 4 > buckets.size() * 3)
            grow();
        Slot& slot = slotFor(key);
        if (slot.value == absent) {
            slot.key = key;
            slot.value = value;
            ++count;
        }
        return slot.value;
    }

    size_t size() const { return count; }

    void clear()
    {
        buckets = Slots();
        mask = 0;
        count = 0;
    }

private:
    struct Slot
    {
        Key key{};
        Value value = absent;
    };
    using Slots = std::vector<Slot, HugePageAllocator<Slot>>;

    Slot& slotFor(const Key& key)
    {
        for (size_t at = indexHash(key) & mask;; at = (at + 1) & mask) {
            Slot& slot = buckets[at];
            if (slot.value == absent || slot.key == key)
                return slot;
        }
    }

    void grow()
    {
        Slots old(buckets.empty() ? 16 : buckets.size() * 2);
        old.swap(buckets);
        mask = buckets.size() - 1;
        for (const Slot& slot : old) {
            if (slot.value != absent)
                slotFor(slot.key) = slot;
        }
    }

    Slots buckets;
    size_t mask = 0;
    size_t count = 0;
};
