#pragma once

#include "testframes.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes capture files byte by byte in the classic pcap format (microsecond
// time stamps, this machine's byte order), so that tests read files whose
// every byte they know, cut short or whole.
namespace testframes {

struct TimedFrame
{
    Frame bytes;
    int64_t seconds = 0;
    int32_t microseconds = 0;
    uint32_t wireLength = 0; // the record's original length; 0: the frame's size
};

// The file's header (24 bytes), then each frame as a record (16 bytes of
// header, then the frame, all of it captured).
std::vector<uint8_t> pcapFile(const std::vector<TimedFrame> &frames, uint32_t linkType = 1);
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace testframes
