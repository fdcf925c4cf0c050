#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Follows the blocks of a pcapng stream as its bytes pass and keeps the
// counts of its latest interface statistics block, which the capture library
// reads past without a word. Anything that does not begin as pcapng, or
// breaks the block structure, is left alone from there on.
class PcapngStatistics
{
public:
    struct Totals
    {
        bool seen = false;     // no statistics block has come yet
        uint64_t received = 0; // isb_ifrecv
        uint64_t dropped = 0;  // isb_ifdrop and isb_osdrop together
    };

    void scan(const uint8_t *bytes, size_t size);
    Totals latest() const { return totals; }

private:
    enum class State { BlockStart, Statistics, Skipping, Ignoring };

    size_t takeBlockStart(const uint8_t *bytes, size_t size);
    size_t takeStatistics(const uint8_t *bytes, size_t size);
    void beginBlock();
    void readStatisticsBlock();
    uint16_t read16(size_t offset) const;
    uint32_t read32(const uint8_t *at) const;
    uint64_t read64(size_t offset) const;

    State state = State::BlockStart;
    bool firstBlock = true;
    bool bigEndian = false;
    std::vector<uint8_t> block; // the start of the current block, or all of a statistics block
    uint64_t leftToSkip = 0;
    Totals totals;
};
