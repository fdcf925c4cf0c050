/*
 * Opens one adapter's live capture through entry points loaded at run time, then moves its frames
 * and counters into a pcapng writer. The steps in open must run in order: check that the adapter
 * is listed, create and activate the handle, apply the filter, then switch to non-blocking mode.
 * Each step runs only if the one before it succeeded. After that the caller alternates between
 * waiting on selectableFd and calling readReadyFrames, and may poll readTotals. The handle belongs
 * to AdapterCapture and is closed in its destructor, even when activation failed.
 */
#include "capturehelper/adaptercapture.h"

#include <algorithm>

namespace {

// Also how long the kernel keeps a part-filled buffer block before handing
// it over, so it bounds how late a frame of slow traffic reaches the reader:
// a flow's program is looked up at its first frame, while a program that
// lives a few tens of milliseconds still holds its socket. Busy traffic
// fills blocks before that and is handed over as before, a block at a time
// (immediate mode, a wake-up per frame, loses frames under a flood).
constexpr int readTimeoutMs = 10;

// Unsigned subtraction is modulo 2^32, so a counter that wrapped still gives the right step. For
// example now 5 and before 4294967290 give 11.
uint32_t wrappedDelta(u_int now, u_int before)
{
    return static_cast<uint32_t>(now - before);
}

bool isListed(const AdapterListing &listing, const std::string &name)
{
    return std::any_of(listing.adapters.begin(), listing.adapters.end(),
                       [&name](const ListedAdapter &adapter) { return adapter.name == name; });
}

// Only the two permission errors map to NoRights; every other activation error is CaptureFailed.
ExitStatus statusOfActivation(int result)
{
    switch (result) {
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return NoRights;
    default:
        return CaptureFailed;
    }
}

} // namespace

AdapterListing listAdapters(const CaptureEntryPoints &library)
{
    AdapterListing listing;
    pcap_if_t *first = nullptr;
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    if (library.findalldevs(&first, errorBuffer) != 0) {
        listing.error = errorBuffer;
        return listing;
    }
    for (const pcap_if_t *device = first; device; device = device->next)
        listing.adapters.push_back({device->name, device->description ? device->description : ""});
    library.freealldevs(first);
    return listing;
}

AdapterCapture::AdapterCapture(const CaptureEntryPoints &library) : library(library) { }

AdapterCapture::~AdapterCapture()
{
    if (handle)
        library.close(handle);
}

Outcome AdapterCapture::open(const HelperArguments &arguments)
{
    const AdapterListing listing = listAdapters(library);
    if (!listing.error.empty())
        return {CaptureFailed, "cannot list the adapters: " + listing.error};
    if (!isListed(listing, arguments.adapter))
        return {CaptureFailed, "no adapter named " + arguments.adapter};
    Outcome outcome = activate(arguments);
    if (outcome.status == EndedCleanly && !arguments.filter.empty())
        outcome = applyFilter(arguments.filter);
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    if (outcome.status == EndedCleanly && library.setnonblock(handle, 1, errorBuffer) != 0)
        outcome = {CaptureFailed, errorBuffer};
    return outcome;
}

Outcome AdapterCapture::activate(const HelperArguments &arguments)
{
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    // handle is kept even if a later step fails, so the destructor still closes it.
    handle = library.create(arguments.adapter.c_str(), errorBuffer);
    if (!handle)
        return {CaptureFailed, errorBuffer};
    library.set_snaplen(handle, int(arguments.snapLength));
    library.set_promisc(handle, arguments.promiscuous ? 1 : 0);
    library.set_timeout(handle, readTimeoutMs);
    library.set_buffer_size(handle, int(arguments.bufferMegabytes * 1024 * 1024));
    const int result = library.activate(handle);
    // Positive results from pcap_activate are warnings, and the capture is used.
    if (result >= 0)
        return {};
    std::string text = libraryError();
    // When the handle holds no error text, the text for the status code is used instead.
    if (text.empty())
        text = library.statustostr(result);
    return {statusOfActivation(result), "cannot capture on " + arguments.adapter + ": " + text};
}

Outcome AdapterCapture::applyFilter(const std::string &filter)
{
    bpf_program program{};
    // The program is optimised, and the netmask is unknown.
    if (library.compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0)
        return {FilterRefused, "capture filter refused: " + libraryError()};
    const bool set = library.setfilter(handle, &program) == 0;
    // The compiled program is freed whether or not it was set.
    library.freecode(&program);
    if (!set)
        return {FilterRefused, "capture filter refused: " + libraryError()};
    return {};
}

int AdapterCapture::linkType() const
{
    return library.datalink(handle);
}

int AdapterCapture::selectableFd() const
{
    return library.get_selectable_fd(handle);
}

long AdapterCapture::readReadyFrames(PcapngWriter &writer, std::size_t batchBytes)
{
    long moved = 0;
    // The byte limit is checked before each frame, so the writer may end up holding one frame more
    // than batchBytes.
    while (writer.pendingBytes() < batchBytes) {
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        const int result = library.next_ex(handle, &header, &data);
        // In non-blocking mode 0 means no frame is ready now.
        if (result == 0)
            break;
        // Any negative result counts as a failure, including the one a break-loop request returns.
        if (result != 1)
            return -1;
        // The seconds and microseconds are combined into microseconds: 3 s and 250 µs give
        // 3000250.
        const int64_t time = int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        writer.writeFrame(time, data, header->caplen, header->len);
        ++moved;
    }
    return moved;
}

Outcome AdapterCapture::failure() const
{
    return {CaptureFailed, "the capture failed: " + libraryError()};
}

bool AdapterCapture::readTotals(CaptureTotals &current)
{
    pcap_stat counts{};
    if (!library.stats || library.stats(handle, &counts) != 0)
        return false;
    // On the first call lastCounts is zero, so the whole of each counter is added.
    totals.received += wrappedDelta(counts.ps_recv, lastCounts.ps_recv);
    totals.droppedByKernel += wrappedDelta(counts.ps_drop, lastCounts.ps_drop);
    totals.droppedByInterface += wrappedDelta(counts.ps_ifdrop, lastCounts.ps_ifdrop);
    lastCounts = counts;
    current = totals;
    return true;
}

std::string AdapterCapture::libraryError() const
{
    // Gives "" when pcap_geterr was not resolved or returns null.
    const char *text = library.geterr ? library.geterr(handle) : nullptr;
    return text ? std::string(text) : std::string();
}
