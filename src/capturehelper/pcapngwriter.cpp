/*
 * Builds pcapng blocks in host byte order in the pending buffer, and flush hands that buffer to
 * the file descriptor. writeHeader must come first: it sets snapLength and writes the section
 * header and the one interface description. Frames and statistics then append blocks that name
 * interface 0. Each block is opened by beginBlock and closed by endBlock through the single
 * blockStart, so blocks are built one at a time and never nested.
 */
#include "capturehelper/pcapngwriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t sectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t interfaceDescriptionBlock = 1;
constexpr uint32_t interfaceStatisticsBlock = 5;
constexpr uint32_t enhancedPacketBlock = 6;
constexpr uint32_t byteOrderMagic = 0x1A2B3C4D;

constexpr uint16_t endOfOptions = 0;
constexpr uint16_t interfaceName = 2;
constexpr uint16_t statisticsReceived = 4;       // isb_ifrecv
constexpr uint16_t statisticsInterfaceDrop = 5;  // isb_ifdrop
constexpr uint16_t statisticsKernelDrop = 7;     // isb_osdrop
constexpr uint16_t statisticsDelivered = 8;      // isb_usrdeliv

} // namespace

PcapngWriter::PcapngWriter(int fd) : fd(fd)
{
    // A batch smaller than 1 MiB then grows the buffer without reallocating.
    pending.reserve(1 << 20);
}

void PcapngWriter::writeHeader(int linkType, uint32_t snapLength, const std::string &adapter)
{
    this->snapLength = snapLength;
    beginBlock(sectionHeaderBlock);
    // The reader detects the writer's byte order from how this value reads back.
    put32(byteOrderMagic);
    const uint16_t versions[2] = {1, 0}; // major, minor
    putBytes(versions, sizeof versions);
    // All ones marks the section length as not given.
    put64(UINT64_MAX); // section length unknown
    endBlock();

    beginBlock(interfaceDescriptionBlock);
    // The link type is cut to 16 bits, followed by 16 reserved zero bits.
    const uint16_t linkAndReserved[2] = {uint16_t(linkType), 0};
    putBytes(linkAndReserved, sizeof linkAndReserved);
    put32(snapLength);
    // The name is written without a terminating null and padded to four bytes; a length above
    // 65535 would be cut to 16 bits.
    putOption(interfaceName, adapter.data(), uint16_t(adapter.size()));
    endOptions();
    endBlock();
}

void PcapngWriter::writeFrame(int64_t timeMicroseconds, const uint8_t *data, uint32_t capturedLength,
                              uint32_t length)
{
    // A frame is cut to the snap length: with 70000 bytes captured and a snap length of 65536,
    // 65536 are written.
    const uint32_t taken = std::min(capturedLength, snapLength);
    beginBlock(enhancedPacketBlock);
    put32(0); // interface
    putTimestamp(timeMicroseconds);
    put32(taken);
    // The original length is never reported smaller than the bytes written.
    put32(std::max(length, taken));
    putBytes(data, taken);
    padToFourBytes();
    endBlock();
}

void PcapngWriter::writeStatistics(int64_t timeMicroseconds, const CaptureTotals &totals, uint64_t framesWritten)
{
    beginBlock(interfaceStatisticsBlock);
    put32(0); // interface
    putTimestamp(timeMicroseconds);
    putUint64Option(statisticsReceived, totals.received);
    putUint64Option(statisticsInterfaceDrop, totals.droppedByInterface);
    putUint64Option(statisticsKernelDrop, totals.droppedByKernel);
    putUint64Option(statisticsDelivered, framesWritten);
    endOptions();
    endBlock();
}

bool PcapngWriter::flush()
{
    std::size_t written = 0;
    // Partial writes are resumed and EINTR is retried; an error or a zero-byte write returns false
    // with pending left as it was.
    while (written < pending.size()) {
        const ssize_t result = ::write(fd, pending.data() + written, pending.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += std::size_t(result);
    }
    pending.clear();
    return true;
}

// The block's length is filled in by endBlock, once known.
void PcapngWriter::beginBlock(uint32_t type)
{
    blockStart = pending.size();
    put32(type);
    put32(0);
}

void PcapngWriter::endBlock()
{
    // The length covers the 4-byte trailer not yet written. For the section header: type, length,
    // magic, versions and section length make 24 bytes, plus 4 gives 28, which is stored both at
    // offset 4 and as the trailer.
    const uint32_t length = uint32_t(pending.size() - blockStart + 4);
    std::memcpy(pending.data() + blockStart + 4, &length, sizeof length);
    put32(length);
}

void PcapngWriter::put32(uint32_t value)
{
    putBytes(&value, sizeof value);
}

void PcapngWriter::put64(uint64_t value)
{
    putBytes(&value, sizeof value);
}

void PcapngWriter::putBytes(const void *bytes, std::size_t count)
{
    const auto *first = static_cast<const uint8_t *>(bytes);
    pending.insert(pending.end(), first, first + count);
}

void PcapngWriter::padToFourBytes()
{
    // Padding is counted from blockStart: a block at 37 bytes gains (4 - 37 % 4) % 4 = 3.
    pending.resize(pending.size() + (4 - (pending.size() - blockStart) % 4) % 4, 0);
}

void PcapngWriter::putOption(uint16_t code, const void *value, uint16_t length)
{
    // The length field excludes the padding that follows the value.
    const uint16_t header[2] = {code, length};
    putBytes(header, sizeof header);
    putBytes(value, length);
    padToFourBytes();
}

void PcapngWriter::putUint64Option(uint16_t code, uint64_t value)
{
    putOption(code, &value, sizeof value);
}

void PcapngWriter::endOptions()
{
    putOption(endOfOptions, nullptr, 0);
}

// Microseconds, the interface's default resolution, as high and low halves.
void PcapngWriter::putTimestamp(int64_t timeMicroseconds)
{
    const uint64_t stamp = uint64_t(timeMicroseconds);
    // pcapng expects the high half first.
    put32(uint32_t(stamp >> 32));
    put32(uint32_t(stamp));
}
