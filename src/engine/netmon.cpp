#include "engine/netmon.h"

#include <dlfcn.h>

#include <utility>

namespace {

const char *const missingLibraryMessage =
    "Free packet capture driver WinPcap (https://www.tcpdump.org/) not found. "
    "Please download and install WinPcap 4.x or later. Unable to locate wpcap.dll.";
const char *const missingEntryPointMessage =
    "Unable to locate all required entry points in wpcap.dll. "
    "Please make sure you have version 4.x or later of WinPcap installed.";

constexpr int snapshotLength = 65536;
constexpr int readTimeoutMs = 1000;

template <typename EntryPoint>
bool resolve(void *library, const char *name, EntryPoint &entryPoint)
{
    entryPoint = reinterpret_cast<EntryPoint>(dlsym(library, name));
    return entryPoint != nullptr;
}

} // namespace

Netmon::Netmon(const std::string &interfaceId)
    : Netmon(interfaceId, defaultLibraryNames(), systemAdapterSource())
{
}

Netmon::Netmon(const std::string &interfaceId, std::vector<std::string> libraryNames,
               std::shared_ptr<const AdapterSource> adapterSource)
    : libraryNames(std::move(libraryNames)), adapterSource(std::move(adapterSource))
{
    if (!loadCaptureLibrary())
        return;
    refreshAdapters();
    if (interfaceId.empty())
        selectDefaultInterface();
    else
        this->interfaceId = interfaceId;
}

Netmon::~Netmon()
{
    closeLive();
    releaseLibrary();
}

const std::vector<std::string> &Netmon::defaultLibraryNames()
{
    static const std::vector<std::string> names{"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
    return names;
}

// The table belongs to this engine: engines loaded from different files (as
// tests do) must not clear each other's entry points.
bool Netmon::loadCaptureLibrary()
{
    for (const std::string &name : libraryNames) {
        libraryHandle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (libraryHandle)
            break;
    }
    if (!libraryHandle) {
        errorText = missingLibraryMessage;
        return false;
    }
    if (resolveEntryPoints())
        return true;
    errorText = missingEntryPointMessage;
    releaseLibrary();
    return false;
}

bool Netmon::resolveEntryPoints()
{
    const bool complete = resolve(libraryHandle, "pcap_findalldevs", entryPoints.findalldevs)
        && resolve(libraryHandle, "pcap_freealldevs", entryPoints.freealldevs)
        && resolve(libraryHandle, "pcap_open_live", entryPoints.open_live)
        && resolve(libraryHandle, "pcap_next_ex", entryPoints.next_ex)
        && resolve(libraryHandle, "pcap_sendpacket", entryPoints.sendpacket)
        && resolve(libraryHandle, "pcap_close", entryPoints.close);
    // Optional: without it a blocked read ends only by its time-out.
    resolve(libraryHandle, "pcap_breakloop", entryPoints.breakloop);
    return complete;
}

void Netmon::releaseLibrary()
{
    entryPoints = CaptureEntryPoints();
    if (libraryHandle)
        dlclose(libraryHandle);
    libraryHandle = nullptr;
}

std::string Netmon::getLastError() const
{
    return errorText;
}

std::string Netmon::getInterface() const
{
    return interfaceId;
}

void Netmon::setInterface(const std::string &id)
{
    interfaceId = id;
}

void Netmon::setPromiscuousMode(bool on)
{
    promiscuous = on;
}

bool Netmon::openLive()
{
    if (!entryPoints.open_live) {
        errorText = "ppcap_open_live is NULL";
        return false;
    }
    closeLive();
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = entryPoints.open_live(interfaceId.c_str(), snapshotLength, promiscuous ? 1 : 0, readTimeoutMs,
                                           errorBuffer);
    if (handle && errorBuffer[0] == '\0') {
        std::lock_guard<std::mutex> lock(handleMutex);
        captureHandle = handle;
        captureOpen = true;
        return true;
    }
    errorBuffer[PCAP_ERRBUF_SIZE - 1] = '\0';
    errorText = errorBuffer;
    if (handle)
        entryPoints.close(handle);
    return false;
}

bool Netmon::nextPacket(DecodedPacket &packet)
{
    if (!entryPoints.next_ex || !captureHandle) {
        errorText = "ppcap_next_ex is NULL";
        return false;
    }
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    const int result = entryPoints.next_ex(captureHandle, &header, &data);
    packetHeader = header;
    if (result == 1 && data && header)
        decodePacket(data, header->caplen, header->len, packet);
    else
        resetPacket(packet);
    return true;
}

void Netmon::closeLive()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (!captureHandle)
        return;
    entryPoints.close(captureHandle);
    captureHandle = nullptr;
    packetHeader = nullptr;
    captureOpen = false;
}

// Holding the lock across the call keeps closeLive from closing the handle
// underneath it; a handle already closed is never touched.
void Netmon::wakeUp()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (captureHandle && entryPoints.breakloop)
        entryPoints.breakloop(captureHandle);
}

bool Netmon::isCaptureOpen() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return captureOpen;
}
