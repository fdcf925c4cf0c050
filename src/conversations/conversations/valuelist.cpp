/*
 * Keeps the first four values inline and the rest on the heap. Once capacity passes 32, the heap
 * block holds the list, then a linear-probing set twice the capacity in slots, then a flag for
 * zero. append doubles the capacity through reserve, which rebuilds the set; contains reads either
 * the list or the set.
 */
#include "conversations/valuelist.h"

#include "conversations/flatindex.h"

#include <algorithm>
#include <cstring>
#include <utility>

ValueList::ValueList(const ValueList& other)
{
    // Appending rebuilds the copy's own storage and set through the usual growth.
    for (uint16_t value : other)
        append(value);
}

// Default members first, so the moved-from list ends empty and inline.
ValueList::ValueList(ValueList&& other) noexcept
{
    swap(other);
}

// The parameter is already a copy or a move; its destructor frees the old storage.
ValueList& ValueList::operator=(ValueList other) noexcept
{
    swap(other);
    return *this;
}

ValueList::~ValueList()
{
    if (onHeap())
        delete[] heap;
}

bool ValueList::contains(uint16_t value) const
{
    if (!hasSet())
        return std::find(begin(), end(), value) != end();
    // 0 marks an empty slot, so it is kept in the flag instead.
    return value == 0 ? listsZero() != 0 : setContains(value);
}

void ValueList::append(uint16_t value)
{
    if (count == capacity)
        reserve(capacity * 2);
    data()[count++] = value;
    if (hasSet())
        addToSet(value);
}

bool ValueList::setContains(uint16_t value) const
{
    const uint16_t* slots = setSlots();
    // Capacity doubles from 4, so it stays a power of two for the mask, and a set at most half
    // full always reaches an empty slot.
    for (uint32_t at = uint32_t(mixBits(value)) & setMask();; at = (at + 1) & setMask()) {
        if (slots[at] == value)
            return true;
        if (slots[at] == 0)
            return false;
    }
}

void ValueList::addToSet(uint16_t value)
{
    if (value == 0) {
        listsZero() = 1;
        return;
    }
    uint16_t* slots = setSlots();
    uint32_t at = uint32_t(mixBits(value)) & setMask();
    // A duplicate stops at its own slot, so re-adding it keeps one copy.
    while (slots[at] != 0 && slots[at] != value)
        at = (at + 1) & setMask();
    slots[at] = value;
}

// Growing past the read-whole length brings the set, rebuilt at each growth.
void ValueList::reserve(uint32_t wanted)
{
    const bool withSet = wanted > readWholeCapacity;
    // For 64 values: 64 list slots, 128 set slots and 1 zero flag, 193 in all.
    auto* grown = new uint16_t[withSet ? wanted * 3 + 1 : wanted];
    // capacity is still the old one here, so begin and end still read the old storage.
    std::copy(begin(), end(), grown);
    if (onHeap())
        delete[] heap;
    heap = grown;
    capacity = wanted;
    if (withSet) {
        std::fill(setSlots(), setSlots() + wanted * 2 + 1, uint16_t(0));
        for (uint16_t value : *this)
            addToSet(value);
    }
}

// The storage goes over as bytes, whichever of its members is in use.
void ValueList::swap(ValueList& other) noexcept
{
    std::swap(count, other.count);
    std::swap(capacity, other.capacity);
    unsigned char mine[sizeof local];
    static_assert(sizeof local >= sizeof heap, "the inline values cover the pointer");
    std::memcpy(mine, local, sizeof mine);
    std::memcpy(local, other.local, sizeof mine);
    std::memcpy(other.local, mine, sizeof mine);
}
