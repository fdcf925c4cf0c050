#include "engine/netmon.h"
#include "engine/scriptedadapters.h"

#include <cstddef>
#include <cstdint>

namespace {

// No library is loaded: the decoder does not need one, and the inventory is
// built by getAdapters all the same.
Netmon &engine()
{
    static Netmon *instance = [] {
        auto *netmon = new Netmon("", {},
                                  ScriptedAdapters::of({adapter("eth0", "10.0.0.1", "00-00-0C-07-AC-01"),
                                                        adapter("odd", "10.0.0.1", "ff-ff-ff-ff-ff-ff")}));
        netmon->getAdapters();
        return netmon;
    }();
    return *instance;
}

// Every link type the decoder knows, and one it does not.
const int linkTypes[] = {DLT_EN10MB, 12, 14, 101, 113, 228, 229, 276, 105};

} // namespace

// The input is the captured bytes, read as a frame of every link type in
// turn; the first two bytes also choose a length on the wire, so that it
// differs from the captured length now and then.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t wireLength = size >= 2 ? uint32_t(data[0] << 8 | data[1]) : uint32_t(size);
    DecodedPacket packet;
    for (int linkType : linkTypes) {
        engine().setLinkType(linkType);
        engine().decodePacket(size ? data : nullptr, uint32_t(size), wireLength, packet);
        engine().decodePacket(data, uint32_t(size), uint32_t(size), packet);
    }
    return 0;
}
