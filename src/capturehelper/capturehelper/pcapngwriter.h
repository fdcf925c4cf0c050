#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A capture's counts since it was opened, as 64-bit totals.
struct CaptureTotals
{
    uint64_t received = 0;          // frames the filter passed
    uint64_t droppedByKernel = 0;   // for want of room in the capture buffer
    uint64_t droppedByInterface = 0;
};

// A pcapng stream of one interface, in the host's byte order: a section
// header, one interface description, then enhanced packet blocks and
// interface statistics blocks. Blocks gather in memory until flush.
class PcapngWriter
{
public:
    explicit PcapngWriter(int fd);

    void writeHeader(int linkType, uint32_t snapLength, const std::string &adapter);
    // At most snapLength bytes of the frame are taken, whatever capturedLength says.
    void writeFrame(int64_t timeMicroseconds, const uint8_t *data, uint32_t capturedLength, uint32_t length);
    void writeStatistics(int64_t timeMicroseconds, const CaptureTotals &totals, uint64_t framesWritten);
    // False when the stream can take no more: its reader has gone, or the
    // write failed.
    bool flush();
    std::size_t pendingBytes() const { return pending.size(); }

private:
    void beginBlock(uint32_t type);
    void endBlock();
    void put32(uint32_t value);
    void put64(uint64_t value);
    void putBytes(const void *bytes, std::size_t count);
    void padToFourBytes();
    void putOption(uint16_t code, const void *value, uint16_t length);
    void putUint64Option(uint16_t code, uint64_t value);
    void endOptions();
    void putTimestamp(int64_t timeMicroseconds);

    int fd;
    uint32_t snapLength = 0;
    std::size_t blockStart = 0;
    std::vector<uint8_t> pending;
};
