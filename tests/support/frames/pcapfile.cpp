/*
 * Builds a whole classic pcap file image in memory and writes it to disk as a separate step.
 * Between the two steps a test can cut or alter the bytes.
 */
#include "pcapfile.h"

#include <cstring>
#include <fstream>

namespace testframes {

namespace {

template <typename Value>
void append(std::vector<uint8_t> &bytes, Value value)
{
    // Copies the value as it lies in memory, giving host byte order. The magic number written
    // first tells readers which order that is.
    uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

} // namespace

std::vector<uint8_t> pcapFile(const std::vector<TimedFrame> &frames, uint32_t linkType)
{
    std::vector<uint8_t> bytes;
    append<uint32_t>(bytes, 0xa1b2c3d4);
    append<uint16_t>(bytes, 2);
    append<uint16_t>(bytes, 4);
    append<int32_t>(bytes, 0);
    append<uint32_t>(bytes, 0);
    // The snapshot length in the file header. Frames are still written whole, whatever their size.
    append<uint32_t>(bytes, 262144);
    append<uint32_t>(bytes, linkType);
    for (const TimedFrame &frame : frames) {
        append<uint32_t>(bytes, static_cast<uint32_t>(frame.seconds));
        append<uint32_t>(bytes, static_cast<uint32_t>(frame.microseconds));
        const auto captured = static_cast<uint32_t>(frame.bytes.size());
        append<uint32_t>(bytes, captured);
        // A wireLength of 0 means the captured size, so a 60-byte frame with wireLength 0 records
        // 60 for both lengths.
        append<uint32_t>(bytes, frame.wireLength ? frame.wireLength : captured);
        bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    }
    return bytes;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // False if the file could not be opened or written. The stream closes when file goes out of
    // scope.
    return bool(file);
}

} // namespace testframes
