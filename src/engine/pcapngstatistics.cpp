/*
 * Follows a pcapng stream fed in pieces of any size and keeps the counters of its latest interface
 * statistics block. scan drives a state machine: it gathers each block's first 12 bytes,
 * beginBlock checks them and chooses to skip the rest or keep a statistics block whole, and
 * readStatisticsBlock reads the kept block's options into totals. The byte order set by each
 * section header is used by every read. A stream that doesn't open with a section header, or that
 * holds a malformed block, is not read any further.
 */
#include "engine/pcapngstatistics.h"

#include <algorithm>

namespace {

constexpr uint32_t sectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t interfaceStatisticsBlock = 5;
constexpr uint32_t byteOrderMagic = 0x1A2B3C4D;
// Type, length and the first body word (a section's byte-order magic); the
// smallest block is this long.
constexpr size_t blockStartLength = 12;
// Interface, time stamp; then options up to the trailing length.
constexpr size_t statisticsOptionsOffset = 20;
// A statistics block larger than this is skipped rather than kept.
constexpr uint32_t maximumStatisticsLength = 4096;
constexpr uint16_t endOfOptions = 0;
constexpr uint16_t receivedOption = 4;
constexpr uint16_t interfaceDropOption = 5;
constexpr uint16_t kernelDropOption = 7;

} // namespace

void PcapngStatistics::scan(const uint8_t *bytes, size_t size)
{
    // Ignoring is final: once set, later calls consume nothing.
    while (size > 0 && state != State::Ignoring) {
        size_t used = 0;
        if (state == State::BlockStart) {
            used = takeBlockStart(bytes, size);
        } else if (state == State::Statistics) {
            used = takeStatistics(bytes, size);
        } else {
            // Skipping: a 5-byte chunk with 12 bytes left to skip is used whole, leaving 7, and
            // the next block's start is looked for only after those.
            used = size_t(std::min<uint64_t>(leftToSkip, size));
            leftToSkip -= used;
            if (leftToSkip == 0)
                state = State::BlockStart;
        }
        bytes += used;
        size -= used;
    }
}

size_t PcapngStatistics::takeBlockStart(const uint8_t *bytes, size_t size)
{
    // The 12 bytes may arrive split across calls, and block keeps what has come so far, so a chunk
    // of 5 and then one of 7 still start a single block.
    const size_t used = std::min(size, blockStartLength - block.size());
    block.insert(block.end(), bytes, bytes + used);
    if (block.size() == blockStartLength)
        beginBlock();
    return used;
}

void PcapngStatistics::beginBlock()
{
    const uint32_t type = read32(block.data());
    if (firstBlock && type != sectionHeaderBlock) {
        state = State::Ignoring;
        return;
    }
    firstBlock = false;
    // Each section says its byte order; the type reads the same either way.
    if (type == sectionHeaderBlock && read32(block.data() + 8) != byteOrderMagic) {
        bigEndian = !bigEndian;
        if (read32(block.data() + 8) != byteOrderMagic) {
            state = State::Ignoring;
            return;
        }
    }
    const uint32_t length = read32(block.data() + 4);
    // Example: a length of 28 leaves 16 bytes after the start, while 10 or 30 stop the scan.
    if (length < blockStartLength || length % 4 != 0) {
        state = State::Ignoring;
        return;
    }
    leftToSkip = length - blockStartLength;
    // A statistics block needs at least 24 bytes, room for the interface, time stamp and trailing
    // length. Its first 12 bytes stay in block, so offsets into block count from the block's type.
    if (type == interfaceStatisticsBlock && length >= statisticsOptionsOffset + 4
        && length <= maximumStatisticsLength) {
        state = State::Statistics;
        return;
    }
    block.clear();
    state = leftToSkip > 0 ? State::Skipping : State::BlockStart;
}

size_t PcapngStatistics::takeStatistics(const uint8_t *bytes, size_t size)
{
    const size_t used = size_t(std::min<uint64_t>(leftToSkip, size));
    block.insert(block.end(), bytes, bytes + used);
    leftToSkip -= used;
    if (leftToSkip == 0) {
        readStatisticsBlock();
        block.clear();
        state = State::BlockStart;
    }
    return used;
}

// Options beyond the block's end, or cut by it, are not read.
void PcapngStatistics::readStatisticsBlock()
{
    Totals found;
    found.seen = true;
    const size_t optionsEnd = block.size() - 4;
    // Each option is a code, a length and a value padded to 4 bytes: a 5-byte value takes 8, so
    // the next option starts 12 bytes later.
    for (size_t offset = statisticsOptionsOffset; offset + 4 <= optionsEnd;) {
        const uint16_t code = read16(offset);
        const uint16_t length = read16(offset + 2);
        const size_t value = offset + 4;
        if (code == endOfOptions || value + length > optionsEnd)
            break;
        // Only 8-byte values count, and the two drop counters are added together.
        if (length == 8 && code == receivedOption)
            found.received = read64(value);
        if (length == 8 && (code == interfaceDropOption || code == kernelDropOption))
            found.dropped += read64(value);
        offset = value + ((size_t(length) + 3) & ~size_t(3));
    }
    // totals is replaced whole, so it always reflects the latest statistics block alone.
    totals = found;
}

uint16_t PcapngStatistics::read16(size_t offset) const
{
    const uint8_t *at = block.data() + offset;
    // In big-endian order the first byte is the most significant; otherwise the last one is, as in
    // read32 and read64.
    return bigEndian ? uint16_t(at[0] << 8 | at[1]) : uint16_t(at[1] << 8 | at[0]);
}

uint32_t PcapngStatistics::read32(const uint8_t *at) const
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(at[bigEndian ? i : 3 - i]) << (8 * (3 - i));
    return value;
}

uint64_t PcapngStatistics::read64(size_t offset) const
{
    const uint8_t *at = block.data() + offset;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= uint64_t(at[bigEndian ? i : 7 - i]) << (8 * (7 - i));
    return value;
}
