#pragma once

#include "capturehelper/exitstatus.h"
#include "capturehelper/helperarguments.h"
#include "capturehelper/pcapngwriter.h"

#include "capture/captureentrypoints.h"

#include <string>
#include <vector>

struct ListedAdapter
{
    std::string name;
    std::string description;
};

struct AdapterListing
{
    std::vector<ListedAdapter> adapters;
    std::string error; // the library's text when it could not list them
};

AdapterListing listAdapters(const CaptureEntryPoints &library);

// What a step ended with: EndedCleanly with no message when it worked.
struct Outcome
{
    ExitStatus status = EndedCleanly;
    std::string message;
};

// One adapter's live capture, opened in non-blocking mode so that reading
// never waits: the caller waits on selectableFd() between batches.
class AdapterCapture
{
public:
    explicit AdapterCapture(const CaptureEntryPoints &library);
    ~AdapterCapture();
    AdapterCapture(const AdapterCapture &) = delete;
    AdapterCapture &operator=(const AdapterCapture &) = delete;

    // The adapter must be one the library lists.
    Outcome open(const HelperArguments &arguments);
    int linkType() const;
    int selectableFd() const;
    // Moves the frames ready now to the writer, until none is left or the
    // writer holds at least `batchBytes`; the number moved, or -1 when the
    // capture failed (see failure()).
    long readReadyFrames(PcapngWriter &writer, std::size_t batchBytes);
    Outcome failure() const;
    // False when the library cannot count.
    bool readTotals(CaptureTotals &totals);

private:
    Outcome activate(const HelperArguments &arguments);
    Outcome applyFilter(const std::string &filter);
    std::string libraryError() const;

    const CaptureEntryPoints &library;
    pcap_t *handle = nullptr;
    // The library's counters are 32 bits and wrap; the totals are kept here.
    pcap_stat lastCounts{};
    CaptureTotals totals;
};
