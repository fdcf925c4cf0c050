#include "conversations/valuelist.h"

#include <algorithm>
#include <cstring>
#include <utility>

ValueList::ValueList(const ValueList& other)
{
    reserve(other.count);
    std::copy(other.begin(), other.end(), data());
    count = other.count;
}

ValueList::ValueList(ValueList&& other) noexcept
{
    swap(other);
}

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
    return std::find(begin(), end(), value) != end();
}

void ValueList::append(uint16_t value)
{
    if (count == capacity)
        reserve(capacity * 2);
    data()[count++] = value;
}

void ValueList::reserve(uint32_t wanted)
{
    if (wanted <= capacity)
        return;
    auto* grown = new uint16_t[wanted];
    std::copy(begin(), end(), grown);
    if (onHeap())
        delete[] heap;
    heap = grown;
    capacity = wanted;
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
