#pragma once

#include <cstddef>
#include <cstdint>

// A port cell's values (ports, or ICMP message codes) in the order they were
// first listed. The first few live in the list itself, so a conversation's
// usual one or two ports cost no allocation of their own.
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
    // Reads the whole list: for short lists.
    bool contains(uint16_t value) const;
    void append(uint16_t value);

private:
    static constexpr uint32_t inlineCapacity = 4;

    bool onHeap() const { return capacity > inlineCapacity; }
    const uint16_t* data() const { return onHeap() ? heap : local; }
    uint16_t* data() { return onHeap() ? heap : local; }
    void reserve(uint32_t wanted);
    void swap(ValueList& other) noexcept;

    uint32_t count = 0;
    uint32_t capacity = inlineCapacity;
    union {
        uint16_t local[inlineCapacity] = {};
        uint16_t* heap;
    };
};
