#pragma once

#include <cstdint>

// Bounds-checked reads at fixed offsets of a captured frame. Every read says
// whether the captured bytes hold the field; nothing past the end is touched.
class ByteReader
{
public:
    ByteReader(const uint8_t *data, uint32_t size) : data(data), size(data ? size : 0) { }

    // The same bytes up to end at most: a datagram that says it ends before
    // the captured bytes do is read no further than it says.
    ByteReader endingAt(uint32_t end) const { return ByteReader(data, end < size ? end : size); }

    bool holds(uint32_t offset, uint32_t count) const
    {
        return offset <= size && count <= size - offset;
    }

    // The field's first byte, or null when the frame ends before its last byte.
    const uint8_t *field(uint32_t offset, uint32_t count) const
    {
        return holds(offset, count) ? data + offset : nullptr;
    }

    bool readU8(uint32_t offset, uint8_t &value) const
    {
        if (!holds(offset, 1))
            return false;
        value = data[offset];
        return true;
    }

    // Big-endian, as every field of the headers read here.
    bool readU16(uint32_t offset, uint16_t &value) const
    {
        if (!holds(offset, 2))
            return false;
        value = static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]);
        return true;
    }

    bool readU32(uint32_t offset, uint32_t &value) const
    {
        if (!holds(offset, 4))
            return false;
        value = uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 | uint32_t(data[offset + 2]) << 8
            | data[offset + 3];
        return true;
    }

private:
    const uint8_t *data;
    uint32_t size;
};
