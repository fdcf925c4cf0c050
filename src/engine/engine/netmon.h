#pragma once

#include "capture/capturelibrary.h"
#include "decode/decodedpacket.h"
#include "decode/framedecoder.h"
#include "inventory/networkadapter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class InterruptibleStream;

// Counts of a live capture since it was opened.
struct CaptureStatistics
{
    uint64_t received = 0;
    uint64_t dropped = 0; // by the kernel or the adapter, for want of room
};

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
    // The most of a frame a live capture takes.
    static constexpr int snapshotLength = 65536;

    std::string getLastError() const;
    std::string getInterface() const;
    void setInterface(const std::string &id);
    void setPromiscuousMode(bool on);

    // Adapter inventory.
    void refreshAdapters();
    std::vector<NetworkAdapter> getAdapters();
    void selectDefaultInterface();

    // decodeFrame (decode/framedecoder.h) on the capture's link type, with a
    // hardware address of one of the adapters marked local.
    bool decodePacket(const uint8_t *data, uint32_t capturedLength, uint32_t length,
                      DecodedPacket &packet) const;
    // The capture's link type (a DLT_ value) decides how a frame begins;
    // Ethernet until set. Frames of a type canDecodeLinkType refuses are invalid.
    void setLinkType(int linkType);
    int linkType() const;

    // Live capture. A capture filter, in the library's filter language, is
    // applied by each openLive from then on; a filter the library refuses
    // starts no capture. Empty: every frame.
    bool canFilterCaptures() const;
    void setCaptureFilter(const std::string &expression);
    bool openLive();
    // Reads a capture file (pcap or pcapng) instead of an adapter: nextPacket
    // returns its frames, then false with an empty getLastError() at its end,
    // or false with the library's text where the file is cut short or corrupt.
    // Anything but a regular file (a FIFO, a socket, a device, a folder) is
    // refused at once, without waiting for a writer.
    bool openFile(const std::string &path);
    // Reads a pcap or pcapng stream as its writer delivers it: "-" for
    // standard input, else the path of a FIFO. The open waits for a writer
    // and for the stream's header; wakeUp ends that wait (false with an empty
    // getLastError()) as it ends a read. Frames come as they arrive, then
    // false with an empty getLastError() once the writer closes.
    bool openStream(const std::string &path);
    // The same on a descriptor this engine takes over (a pipe's read end).
    bool openStream(int fd);
    // The same for a writer that ends its stream when asked, as the capture
    // helper does at SIGTERM with its last frames and statistics: wakeUp
    // then has the reading thread call askWriterToEnd once, and the reads go
    // on until the writer closes the stream, for at most writerEndBudgetMs.
    bool openStream(int fd, std::function<void()> askWriterToEnd);
    static constexpr int writerEndBudgetMs = 2000;
    // Whether path names a stream openStream reads rather than a file.
    static bool isStreamPath(const std::string &path);
    // True with packet.captured set when a frame was read (packet.valid says
    // whether it decoded), true with packet.captured clear when the read timed
    // out. False once the capture has ended: stopped by wakeUp (getLastError()
    // empty) or failed (getLastError() holds the library's text). After
    // wakeUp, a live capture first hands out the frames received before it,
    // for well under a second.
    bool nextPacket(DecodedPacket &packet);
    // Closes the capture, a file's too.
    void closeLive();
    // Ends the capture: a read blocked in the library returns, and the next
    // read of the capture open now or being opened returns false. Holds until
    // closeLive or a refused openLive. Safe from any thread, also while
    // another thread closes.
    void wakeUp();
    bool isCaptureOpen() const;
    // False when the library cannot count or no capture is open. A stream
    // counts by the statistics blocks its writer puts in it: false until
    // one came. Call it from the thread that reads: the library's handle is
    // not thread-safe.
    bool readStatistics(CaptureStatistics &stats);

    // The frame nextPacket returned last, as the library delivered it: both
    // null when there is none. Valid until the next read or the close.
    struct Frame
    {
        const pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
    };
    Frame lastFrame() const;

private:
    bool loadCaptureLibrary();
    void releaseLibrary();
    void closeOpenCapture();
    pcap_t *openDevice();
    pcap_t *openSavedFile(const std::string &path);
    int openRegularFile(const std::string &path);
    int refuseNonRegularFile(const std::string &path, unsigned mode);
    pcap_t *openByName(const std::string &path);
    pcap_t *openInterruptibleStream(int fd, std::function<void()> askWriterToEnd);
    void dropStream();
    void takeOpenError(char (&errorBuffer)[PCAP_ERRBUF_SIZE]);
    bool applyCaptureFilter(pcap_t *handle);
    bool adoptCapture(pcap_t *handle, bool live);
    bool adoptLinkType(pcap_t *handle);
    void closeHandle();
    bool readPacket(DecodedPacket &packet);
    int readFromLibrary(DecodedPacket &packet);
    void beginDrain();
    bool drainPacket(DecodedPacket &packet);
    bool receivedBeforeStop(const pcap_pkthdr &header) const;
    bool waitForFrames(int timeoutMs);
    bool endCapture(int result);
    bool readStreamStatistics(CaptureStatistics &stats) const;
    std::string libraryMessage(pcap_t *handle) const;
    void rememberLocalHardwareAddresses();
    bool isLocalHardwareAddress(const std::array<uint8_t, 6> &bytes) const;

    std::string errorText;
    std::string loadErrorText;
    std::unique_ptr<CaptureLibrary> library;
    pcap_t *captureHandle = nullptr;
    // The stream the library reads while a stream is open or being opened.
    std::unique_ptr<InterruptibleStream> stream;
    const pcap_pkthdr *packetHeader = nullptr;
    const u_char *packetData = nullptr;
    std::string captureFilter;
    bool captureOpen = false;
    bool liveCapture = false;
    enum class ReadState { Reading, Draining, Ended };
    ReadState readState = ReadState::Reading;
    int64_t drainDeadlineMs = 0;
    std::atomic<bool> stopRequested{false};
    // When the first stop request came, on the clock that stamps frames.
    std::atomic<int64_t> stopRequestedAtUs{0};
    // The library's counters are 32 bits and wrap; the totals are kept here.
    pcap_stat lastLibraryStatistics{};
    CaptureStatistics statistics;
    bool promiscuous = false;
    std::string interfaceId;
    std::vector<NetworkAdapter> adapterList;
    // adapterList's hardware addresses as numbers, sorted: a frame's two are
    // looked up at a cost that hardly grows with the machine's adapters
    // (containers and VPNs bring dozens).
    std::vector<uint64_t> localHardwareAddresses;
    int dataLinkType = linkTypeEthernet;

    CaptureEntryPoints entryPoints;
    std::vector<std::string> libraryNames;
    std::shared_ptr<const AdapterSource> adapterSource;
    mutable std::mutex handleMutex; // guards captureHandle between close and wakeUp
};

// The words that tell this user how to get the capture rights: the capture
// helper gives them to the members of its group.
std::string joinCaptureGroupHint();
