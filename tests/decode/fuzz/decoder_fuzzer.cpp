#include "decode/framedecoder.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every link type the decoder knows, and one it does not.
const int linkTypes[] = {linkTypeEthernet, 12, 14, 101, 113, 228, 229, 276, 105};

// Every invalid frame says why; a valid one gives no reason but a later fragment.
void checkSkipReason(const DecodedPacket &packet)
{
    const bool whole = packet.skipReason == SkipReason::None || packet.skipReason == SkipReason::LaterFragment;
    if (packet.valid != whole)
        __builtin_trap();
}

} // namespace

// The input is the captured bytes, read as a frame of every link type in
// turn; the first two bytes also choose a length on the wire, so that it
// differs from the captured length now and then.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t wireLength = size >= 2 ? uint32_t(data[0] << 8 | data[1]) : uint32_t(size);
    DecodedPacket packet;
    for (int linkType : linkTypes) {
        decodeFrame(linkType, size ? data : nullptr, uint32_t(size), wireLength, packet);
        checkSkipReason(packet);
        decodeFrame(linkType, data, uint32_t(size), uint32_t(size), packet);
        checkSkipReason(packet);
    }
    return 0;
}
