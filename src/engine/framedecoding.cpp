#include "engine/netmon.h"

#include <algorithm>

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "00-1A-2B-3C-4D-5E", as the inventory lists an adapter's address in upper
// case. Anything else, and the all-zero address of loopback, is no address
// a frame could be told by.
bool parseHardwareAddress(const std::string &text, std::array<uint8_t, 6> &bytes)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        const int high = hexDigitValue(text[i * 3]);
        const int low = hexDigitValue(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != '-'))
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}

uint64_t hardwareAddressNumber(const std::array<uint8_t, 6> &bytes)
{
    uint64_t number = 0;
    for (const uint8_t byte : bytes)
        number = number << 8 | byte;
    return number;
}

} // namespace

void Netmon::rememberLocalHardwareAddresses()
{
    localHardwareAddresses.clear();
    for (const NetworkAdapter &adapter : adapterList) {
        std::array<uint8_t, 6> bytes{};
        if (parseHardwareAddress(adapter.macAddress, bytes))
            localHardwareAddresses.push_back(hardwareAddressNumber(bytes));
    }
    std::sort(localHardwareAddresses.begin(), localHardwareAddresses.end());
}

bool Netmon::isLocalHardwareAddress(const std::array<uint8_t, 6> &bytes) const
{
    return std::binary_search(localHardwareAddresses.begin(), localHardwareAddresses.end(),
                              hardwareAddressNumber(bytes));
}

void Netmon::setLinkType(int linkType)
{
    dataLinkType = linkType;
}

int Netmon::linkType() const
{
    return dataLinkType;
}

// A cooked header may already have marked an address local by its packet
// type; an adapter's address adds to that.
bool Netmon::decodePacket(const uint8_t *data, uint32_t capturedLength, uint32_t length,
                          DecodedPacket &packet) const
{
    decodeFrame(dataLinkType, data, capturedLength, length, packet);
    packet.sourceMac.isLocal = packet.sourceMac.isLocal || isLocalHardwareAddress(packet.sourceMac.bytes);
    packet.destinationMac.isLocal
        = packet.destinationMac.isLocal || isLocalHardwareAddress(packet.destinationMac.bytes);
    return packet.valid;
}
