#include "engine/netmon.h"

#include "engine/interruptiblestream.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const char *const missingLibraryMessage =
    "The packet capture library libpcap (https://www.tcpdump.org/) was not found. "
    "Please install it (Debian and Ubuntu: package libpcap0.8).";
const char *const missingEntryPointMessage =
    "The packet capture library libpcap is too old: an entry point it needs is missing. "
    "Please install libpcap 1.0 or later (Debian and Ubuntu: package libpcap0.8).";
const char *const noFileReadingMessage =
    "This version of the packet capture library libpcap cannot read capture files "
    "(pcap_open_offline is missing).";
const char *const noStreamReadingMessage =
    "This version of the packet capture library libpcap cannot read a capture stream "
    "(pcap_fopen_offline is missing).";
const char *const noFilteringMessage =
    "This version of the packet capture library libpcap cannot filter captures "
    "(pcap_compile or pcap_setfilter is missing).";
const char *const noCaptureMessage = "No capture is open.";
const char *const captureFailedMessage = "The capture failed.";

// On Linux this is also how long the kernel keeps a buffer block with frames
// before handing it over, as frames arrive too slowly to fill it.
constexpr int readTimeoutMs = 100;
// After a stop: how long at most frames are still read, and how long a
// capture must stay quiet to have handed over all it received (a block's
// time-out counts from the first time-out tick after the block was opened).
constexpr int64_t drainBudgetMs = 750;
constexpr int drainQuietMs = 2 * readTimeoutMs + 50;

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// The library words a refusal in its own English and in the C library's
// wording, which follows the locale.
bool isRefusedForRights(const std::string &message)
{
    return contains(message, "You don't have permission") || contains(message, "CAP_NET_RAW")
        || contains(message, "Operation not permitted") || contains(message, "Permission denied")
        || contains(message, std::strerror(EPERM)) || contains(message, std::strerror(EACCES));
}

std::string withRightsHint(const std::string &message)
{
    const bool closed = !message.empty() && message.back() == '.';
    return message + (closed ? "" : ".") + " " + joinCaptureGroupHint();
}

// The library reads the filter as a C string and would see only what comes
// before a NUL: the text shown would not be the filter applied.
std::string controlCharacterProblem(const std::string &expression)
{
    const auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    const auto found = std::find_if(expression.begin(), expression.end(), isControl);
    if (found == expression.end())
        return {};
    char code[8];
    std::snprintf(code, sizeof code, "0x%02x", unsigned(static_cast<unsigned char>(*found)));
    return "Capture filter refused: it holds a control character (" + std::string(code) + " at offset "
        + std::to_string(found - expression.begin()) + ")";
}

// What a path names that is not a regular file, for a message.
std::string kindOfNonRegularFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

int64_t steadyMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The clock the kernel stamps frames with.
int64_t wallClockMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The library's counters are 32 bits wide and wrap.
uint32_t wrappedDelta(u_int now, u_int before)
{
    return static_cast<uint32_t>(now - before);
}

} // namespace

std::string joinCaptureGroupHint()
{
    const passwd *entry = getpwuid(getuid());
    const std::string user = entry && entry->pw_name ? entry->pw_name : std::to_string(getuid());
    return "To capture, join the group lynxet: sudo adduser " + user + " lynxet, then log in again.";
}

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

void Netmon::refreshAdapters()
{
    adapterList = takeInventory(*adapterSource);
    rememberLocalHardwareAddresses();
}

std::vector<NetworkAdapter> Netmon::getAdapters()
{
    refreshAdapters();
    return adapterList;
}

void Netmon::selectDefaultInterface()
{
    auto active = std::find_if(adapterList.begin(), adapterList.end(), [](const NetworkAdapter &a) { return a.active; });
    if (active != adapterList.end())
        interfaceId = active->id;
}

Netmon::~Netmon()
{
    closeLive();
    releaseLibrary();
}

const std::vector<std::string> &Netmon::defaultLibraryNames()
{
    return CaptureLibrary::defaultFileNames();
}

// The library belongs to this engine: engines loaded from different files (as
// tests do) must not clear each other's entry points.
bool Netmon::loadCaptureLibrary()
{
    library = std::make_unique<CaptureLibrary>(libraryNames);
    if (library->isLoaded()) {
        entryPoints = library->entryPoints();
        return true;
    }
    errorText = loadErrorText = library->status() == CaptureLibrary::Status::TooOld ? missingEntryPointMessage
                                                                                     : missingLibraryMessage;
    library.reset();
    return false;
}

void Netmon::releaseLibrary()
{
    entryPoints = CaptureEntryPoints();
    library.reset();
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

bool Netmon::canFilterCaptures() const
{
    return entryPoints.compile && entryPoints.setfilter && entryPoints.freecode;
}

void Netmon::setCaptureFilter(const std::string &expression)
{
    captureFilter = expression;
}

bool Netmon::openLive()
{
    if (!entryPoints.open_live) {
        errorText = loadErrorText;
        return false;
    }
    closeOpenCapture();
    pcap_t *handle = openDevice();
    if (handle && !applyCaptureFilter(handle)) {
        entryPoints.close(handle);
        handle = nullptr;
    }
    return adoptCapture(handle, true);
}

bool Netmon::openFile(const std::string &path)
{
    if (!entryPoints.open_offline) {
        errorText = library ? noFileReadingMessage : loadErrorText;
        return false;
    }
    closeOpenCapture();
    return adoptCapture(openSavedFile(path), false);
}

bool Netmon::openStream(const std::string &path)
{
    const int fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errorText = (path == "-" ? std::string("standard input") : path) + ": " + std::strerror(errno);
        return false;
    }
    return openStream(fd);
}

bool Netmon::openStream(int fd)
{
    return openStream(fd, {});
}

bool Netmon::openStream(int fd, std::function<void()> askWriterToEnd)
{
    if (!entryPoints.fopen_offline) {
        close(fd);
        errorText = library ? noStreamReadingMessage : loadErrorText;
        return false;
    }
    closeOpenCapture();
    return adoptCapture(openInterruptibleStream(fd, std::move(askWriterToEnd)), false);
}

bool Netmon::isStreamPath(const std::string &path)
{
    struct stat status{};
    return path == "-" || (stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
}

// A stop that came before the stream was set up ends it at once.
pcap_t *Netmon::openInterruptibleStream(int fd, std::function<void()> askWriterToEnd)
{
    FILE *file = nullptr;
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        stream = std::make_unique<InterruptibleStream>(fd, std::move(askWriterToEnd), writerEndBudgetMs);
        file = stream->takeFile();
        if (stopRequested)
            stream->interrupt();
    }
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = file ? entryPoints.fopen_offline(file, errorBuffer) : nullptr;
    if (handle)
        return handle;
    if (!file)
        errorText = std::string("Cannot read the stream: ") + std::strerror(errno);
    else if (stream->wasInterrupted())
        errorText.clear();
    else
        takeOpenError(errorBuffer);
    if (file)
        std::fclose(file);
    dropStream();
    return nullptr;
}

void Netmon::dropStream()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    stream.reset();
}

void Netmon::closeOpenCapture()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    closeHandle();
}

// Takes over an opened handle, or a null one after a failed open.
bool Netmon::adoptCapture(pcap_t *handle, bool live)
{
    if (!handle || !adoptLinkType(handle)) {
        if (handle)
            entryPoints.close(handle);
        dropStream();
        // The stop was meant for this run, and it has ended.
        stopRequested = false;
        return false;
    }
    readState = ReadState::Reading;
    liveCapture = live;
    lastLibraryStatistics = pcap_stat();
    statistics = CaptureStatistics();
    std::lock_guard<std::mutex> lock(handleMutex);
    captureHandle = handle;
    captureOpen = true;
    return true;
}

// The library reads the stream checked here: opened without waiting and a
// regular file. A FIFO, a socket or a device would hold the library's open
// or first read for as long as no one writes to it.
pcap_t *Netmon::openSavedFile(const std::string &path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return nullptr;
    if (!entryPoints.fopen_offline) {
        // The check stands for the open by name that follows it.
        close(fd);
        return openByName(path);
    }
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    FILE *stream = fdopen(fd, "rb");
    pcap_t *handle = stream ? entryPoints.fopen_offline(stream, errorBuffer) : nullptr;
    if (!handle) {
        if (stream)
            std::fclose(stream);
        else
            close(fd);
        takeOpenError(errorBuffer);
    }
    return handle;
}

// A descriptor of a regular file, blocking again; -1 with the reason
// otherwise. Looked at before the open too, since a socket cannot be opened
// at all, and after it, since the path may have changed in between.
int Netmon::openRegularFile(const std::string &path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return refuseNonRegularFile(path, status.st_mode);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &status) != 0) {
        errorText = path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return refuseNonRegularFile(path, status.st_mode);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int Netmon::refuseNonRegularFile(const std::string &path, unsigned mode)
{
    errorText = path + ": " + kindOfNonRegularFile(mode) + ", not a capture file";
    return -1;
}

pcap_t *Netmon::openByName(const std::string &path)
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = entryPoints.open_offline(path.c_str(), errorBuffer);
    if (!handle)
        takeOpenError(errorBuffer);
    return handle;
}

void Netmon::takeOpenError(char (&errorBuffer)[PCAP_ERRBUF_SIZE])
{
    errorBuffer[PCAP_ERRBUF_SIZE - 1] = '\0';
    errorText = errorBuffer[0] ? errorBuffer : captureFailedMessage;
}

// A handle that comes with a message counts as a failure.
pcap_t *Netmon::openDevice()
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = entryPoints.open_live(interfaceId.c_str(), snapshotLength, promiscuous ? 1 : 0, readTimeoutMs,
                                           errorBuffer);
    if (handle && errorBuffer[0] == '\0')
        return handle;
    errorBuffer[PCAP_ERRBUF_SIZE - 1] = '\0';
    errorText = errorBuffer;
    if (isRefusedForRights(errorText))
        errorText = withRightsHint(errorText);
    if (handle)
        entryPoints.close(handle);
    return nullptr;
}

// Compiled for the handle, since what a filter can name depends on its link
// type. The netmask is unknown: only filters on "ip broadcast" need it.
bool Netmon::applyCaptureFilter(pcap_t *handle)
{
    if (captureFilter.empty())
        return true;
    const std::string problem = controlCharacterProblem(captureFilter);
    if (!problem.empty()) {
        errorText = problem;
        return false;
    }
    if (!canFilterCaptures()) {
        errorText = noFilteringMessage;
        return false;
    }
    bpf_program program{};
    if (entryPoints.compile(handle, &program, captureFilter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        errorText = "Capture filter \"" + captureFilter + "\": " + libraryMessage(handle);
        return false;
    }
    const bool applied = entryPoints.setfilter(handle, &program) == 0;
    if (!applied)
        errorText = "Capture filter \"" + captureFilter + "\": " + libraryMessage(handle);
    entryPoints.freecode(&program);
    return applied;
}

// Without pcap_datalink the library is taken to deliver Ethernet, as it does
// on every adapter the inventory lists with a hardware address.
bool Netmon::adoptLinkType(pcap_t *handle)
{
    const int type = entryPoints.datalink ? entryPoints.datalink(handle) : linkTypeEthernet;
    if (canDecodeLinkType(type)) {
        setLinkType(type);
        return true;
    }
    const char *name = entryPoints.datalink_val_to_name ? entryPoints.datalink_val_to_name(type) : nullptr;
    errorText = "Unsupported link type: "
        + (name ? std::string(name) + " (" + std::to_string(type) + ")" : std::to_string(type));
    return false;
}

bool Netmon::nextPacket(DecodedPacket &packet)
{
    if (!entryPoints.next_ex || !captureHandle) {
        errorText = noCaptureMessage;
        resetPacket(packet);
        return false;
    }
    // A writer asked to end its stream is read to the end it makes.
    if (stopRequested && readState == ReadState::Reading && !(stream && stream->endsByWriter()))
        beginDrain();
    if (readState == ReadState::Ended) {
        resetPacket(packet);
        return false;
    }
    return readState == ReadState::Draining ? drainPacket(packet) : readPacket(packet);
}

bool Netmon::readPacket(DecodedPacket &packet)
{
    const int result = readFromLibrary(packet);
    if (result == 1 || (result == 0 && !stopRequested))
        return true;
    // A file ends with PCAP_ERROR_BREAK too, but no stop was asked for. Without
    // pcap_breakloop a stop shows only once the read times out.
    // A stopped stream ends as if its writer had closed it, maybe mid-frame.
    if (result < 0 && stream && stream->wasInterrupted())
        return endCapture(PCAP_ERROR_BREAK);
    if ((result == 0 || result == PCAP_ERROR_BREAK) && stopRequested) {
        beginDrain();
        return nextPacket(packet);
    }
    return endCapture(result);
}

// The library's result; 1 with the frame decoded into packet, else packet reset.
int Netmon::readFromLibrary(DecodedPacket &packet)
{
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    const int result = entryPoints.next_ex(captureHandle, &header, &data);
    packetHeader = header;
    packetData = data;
    if (result == 1 && data && header) {
        decodePacket(data, header->caplen, header->len, packet);
        packet.captured = true;
        packet.capturedLength = header->caplen;
        packet.timeSeconds = header->ts.tv_sec;
        packet.timeMicroseconds = static_cast<int32_t>(header->ts.tv_usec);
        return 1;
    }
    resetPacket(packet);
    return result == 1 ? 0 : result;
}

// A stopped live capture still hands out the frames the kernel received
// before the stop: the last ones may wait in a buffer block that the kernel
// hands over only once its time-out has passed. A file stops at once.
void Netmon::beginDrain()
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    if (!liveCapture || !entryPoints.setnonblock || !entryPoints.get_selectable_fd
        || entryPoints.setnonblock(captureHandle, 1, errorBuffer) != 0) {
        endCapture(PCAP_ERROR_BREAK);
        return;
    }
    readState = ReadState::Draining;
    drainDeadlineMs = steadyMilliseconds() + drainBudgetMs;
}

// Until a frame received after the stop shows that all before it were read,
// no frame comes for longer than a block's time-out, or the budget is spent
// (a flood would never be quiet).
bool Netmon::drainPacket(DecodedPacket &packet)
{
    for (;;) {
        const int64_t left = drainDeadlineMs - steadyMilliseconds();
        if (left <= 0)
            return endCapture(PCAP_ERROR_BREAK);
        const int result = readFromLibrary(packet);
        if (result == 1 && receivedBeforeStop(*packetHeader))
            return true;
        if (result == 1) {
            resetPacket(packet);
            return endCapture(PCAP_ERROR_BREAK);
        }
        // A repeated stop request breaks a read; it changes nothing here.
        if (result < 0 && result != PCAP_ERROR_BREAK)
            return endCapture(result);
        if (!waitForFrames(int(std::min<int64_t>(left, drainQuietMs))))
            return endCapture(PCAP_ERROR_BREAK);
    }
}

bool Netmon::receivedBeforeStop(const pcap_pkthdr &header) const
{
    return int64_t(header.ts.tv_sec) * 1000000 + header.ts.tv_usec <= stopRequestedAtUs;
}

// True when the capture has something to read, or a signal came.
bool Netmon::waitForFrames(int timeoutMs)
{
    pollfd descriptor{entryPoints.get_selectable_fd(captureHandle), POLLIN, 0};
    return poll(&descriptor, 1, timeoutMs) != 0;
}

// Once ended, reads return false without asking the library again, so a
// caller that keeps reading cannot spin on a dead capture.
bool Netmon::endCapture(int result)
{
    readState = ReadState::Ended;
    errorText = result == PCAP_ERROR_BREAK ? std::string() : libraryMessage(captureHandle);
    return false;
}

std::string Netmon::libraryMessage(pcap_t *handle) const
{
    const char *text = entryPoints.geterr ? entryPoints.geterr(handle) : nullptr;
    return text && *text ? std::string(text) : std::string(captureFailedMessage);
}

bool Netmon::readStatistics(CaptureStatistics &stats)
{
    if (stream)
        return readStreamStatistics(stats);
    pcap_stat current{};
    if (!entryPoints.stats || !captureHandle || entryPoints.stats(captureHandle, &current) != 0)
        return false;
    statistics.received += wrappedDelta(current.ps_recv, lastLibraryStatistics.ps_recv);
    statistics.dropped += wrappedDelta(current.ps_drop, lastLibraryStatistics.ps_drop);
    statistics.dropped += wrappedDelta(current.ps_ifdrop, lastLibraryStatistics.ps_ifdrop);
    lastLibraryStatistics = current;
    stats = statistics;
    return true;
}

// A stream's writer counts in its statistics blocks, from its start.
bool Netmon::readStreamStatistics(CaptureStatistics &stats) const
{
    const PcapngStatistics::Totals totals = stream->statistics();
    if (!totals.seen)
        return false;
    stats.received = totals.received;
    stats.dropped = totals.dropped;
    return true;
}

Netmon::Frame Netmon::lastFrame() const
{
    return {packetHeader, packetData};
}

void Netmon::closeLive()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    closeHandle();
    stopRequested = false;
}

// The caller holds handleMutex.
void Netmon::closeHandle()
{
    if (!captureHandle)
        return;
    entryPoints.close(captureHandle);
    stream.reset();
    captureHandle = nullptr;
    packetHeader = nullptr;
    packetData = nullptr;
    captureOpen = false;
}

// Holding the lock across the call keeps closeLive from closing the handle
// underneath it; a handle already closed is never touched.
void Netmon::wakeUp()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (!stopRequested)
        stopRequestedAtUs = wallClockMicroseconds();
    stopRequested = true;
    // Breaking the library's loop would end the read before the writer's end.
    if (stream && stream->endsByWriter()) {
        stream->endByWriter();
        return;
    }
    if (captureHandle && entryPoints.breakloop)
        entryPoints.breakloop(captureHandle);
    if (stream)
        stream->interrupt();
}

bool Netmon::isCaptureOpen() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return captureOpen;
}
