#pragma once

#include "engine/captureentrypoints.h"
#include "engine/decodedpacket.h"
#include "engine/networkadapter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ByteReader;

// The capture engine: loads the capture library at run time, keeps the adapter
// inventory, decodes frames and runs one live capture. Failures leave their
// text in getLastError(); nothing is thrown.
class Netmon
{
public:
    // An empty interfaceId selects the first active adapter.
    explicit Netmon(const std::string &interfaceId);
    // The seam behind the public constructor: the library file names tried in
    // turn and the source of the adapter inventory.
    Netmon(const std::string &interfaceId, std::vector<std::string> libraryNames,
           std::shared_ptr<const AdapterSource> adapterSource);
    ~Netmon();

    Netmon(const Netmon &) = delete;
    Netmon &operator=(const Netmon &) = delete;

    static const std::vector<std::string> &defaultLibraryNames();

    std::string getLastError() const;
    std::string getInterface() const;
    void setInterface(const std::string &id);
    void setPromiscuousMode(bool on);

    // Adapter inventory.
    void refreshAdapters();
    std::vector<NetworkAdapter> getAdapters();
    void enumerateAdapters();
    void markActiveAdapters();
    void selectDefaultInterface();

    // Frame decoder. capturedLength is the number of bytes at data, length the
    // frame's length on the wire; nothing past capturedLength is ever read.
    bool decodePacket(const uint8_t *data, uint32_t capturedLength, uint32_t length,
                      DecodedPacket &packet) const;
    static void resetPacket(DecodedPacket &packet);
    void markLocalHardwareAddress(const uint8_t *bytes, MacAddress &field) const;

    // Live capture.
    bool openLive();
    bool nextPacket(DecodedPacket &packet);
    void closeLive();
    // Makes a read blocked in the capture library return. Safe from any
    // thread, also while another thread closes the capture.
    void wakeUp();
    bool isCaptureOpen() const;

private:
    bool loadCaptureLibrary();
    bool resolveEntryPoints();
    void releaseLibrary();
    void rememberLocalHardwareAddresses();
    bool isLocalHardwareAddress(const uint8_t *bytes) const;
    static bool decodeIpv4(const ByteReader &frame, DecodedPacket &packet);
    static bool decodeArp(const ByteReader &frame, DecodedPacket &packet);

    std::string errorText;
    void *libraryHandle = nullptr;
    pcap_t *captureHandle = nullptr;
    const pcap_pkthdr *packetHeader = nullptr;
    bool captureOpen = false;
    bool promiscuous = false;
    std::string interfaceId;
    std::vector<NetworkAdapter> adapterList;
    // adapterList's hardware addresses as bytes, so that a frame's address is
    // compared without formatting it first.
    std::vector<std::array<uint8_t, 6>> localHardwareAddresses;

    CaptureEntryPoints entryPoints;
    std::vector<std::string> libraryNames;
    std::shared_ptr<const AdapterSource> adapterSource;
    mutable std::mutex handleMutex; // guards captureHandle between close and wakeUp
};

std::string formatHardwareAddress(const uint8_t *bytes);
std::string formatIpAddress(const uint8_t *octets);
std::string icmpTypeName(uint16_t type);
