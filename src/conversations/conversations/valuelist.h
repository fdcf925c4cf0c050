#pragma once

#include <cstddef>
#include <cstdint>

// A port cell's values (ports, or ICMP message codes) in the order they were
// first listed. The first few live in the list itself, so a conversation's
// usual one or two ports cost no allocation of their own. A long list keeps
// a hash set of its values beside them in the same allocation, so asking
// whether it lists a value costs the same however long it grew: a port
// scan's rows list thousands. A list of a few dozen is read faster than a set
// is kept for it, and a spray's rows list that many.
class ValueList
{
public:
    ValueList() = default;
    ValueList(const ValueList& other);
    ValueList(ValueList&& other) noexcept;
    ValueList& operator=(ValueList other) noexcept;
    ~ValueList();

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const uint16_t* begin() const { return data(); }
    const uint16_t* end() const { return data() + count; }
    uint16_t operator[](size_t at) const { return data()[at]; }
    bool contains(uint16_t value) const;
    // Whether contains() asks the set rather than reading the list.
    bool hasSet() const { return capacity > readWholeCapacity; }
    void append(uint16_t value);

private:
    static constexpr uint32_t inlineCapacity = 4;
    // Lists this short are read whole; longer ones keep a set.
    static constexpr uint32_t readWholeCapacity = 32;

    bool onHeap() const { return capacity > inlineCapacity; }
    const uint16_t* data() const { return onHeap() ? heap : local; }
    uint16_t* data() { return onHeap() ? heap : local; }
    // The set holds twice the capacity's slots, each a value or empty (0),
    // so it is never more than half full; one more slot says whether 0 is
    // listed.
    uint16_t* setSlots() const { return heap + capacity; }
    uint16_t& listsZero() const { return heap[capacity * 3]; }
    uint32_t setMask() const { return capacity * 2 - 1; }
    bool setContains(uint16_t value) const;
    void addToSet(uint16_t value);
    void reserve(uint32_t wanted);
    void swap(ValueList& other) noexcept;

    uint32_t count = 0;
    uint32_t capacity = inlineCapacity;
    union {
        uint16_t local[inlineCapacity] = {};
        uint16_t* heap;
    };
};
