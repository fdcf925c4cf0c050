#pragma once

#include "records/records.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class SettledNames;

// Accepted frames on their way from the capture thread to the window, in
// capture order. A record that wants names leaves only once both its
// addresses have settled, and everything behind it waits too, so the window
// merges in capture order. Two limits: while the window is the slow one (the
// oldest record is ready) the capture thread waits once capacity records
// queue up, so memory stays flat and the kernel drops what cannot be read;
// while a name is pending the capture never waits, and records beyond
// hardBound are refused for the caller to count as dropped.
class RecordQueue
{
public:
    // The text an address settled as in this run: its host name, or itself.
    struct AddressName
    {
        IpAddress address;
        std::string text;
    };

    struct Batch
    {
        std::vector<NetworkInformation> records;
        // The names of the records' addresses that wanted them, each address
        // once per run, before or with its first record.
        std::vector<AddressName> names;
        bool more = false; // more records are ready to be taken
    };

    RecordQueue(std::size_t capacity, std::size_t hardBound, const SettledNames &names);

    // One thread appends: it makes room, then pushes. makeRoom waits while the
    // window is the slow one, unless stop is set; false when hardBound records
    // wait already and the next record must be dropped. A lossless writer
    // (reading a file, where nothing overflows while it waits) also waits
    // while names are pending, and so drops nothing unless stopped.
    bool makeRoom(const std::atomic_bool &stop, bool lossless = false);
    // Appends a record that leaves with the settled names of its addresses
    // when wantsNames is set. True when the reader took everything that was
    // ready and needs a nudge.
    bool push(NetworkInformation &&record, bool wantsNames);
    // A record and whether it leaves with the names of its addresses.
    struct Entry
    {
        NetworkInformation record;
        bool wantsNames;
    };
    // Appends records gathered while reading a regular file with one lock for
    // them all: a lock taken twice a record cost the reading thread as much as
    // decoding. Waits for room as a lossless makeRoom does; once stop is set,
    // records past hardBound are refused and left in gathered, the rest taken.
    // True when the reader needs a nudge.
    bool pushAll(std::vector<Entry> &gathered, const std::atomic_bool &stop);
    // Takes up to maxRecords of the oldest records while they are ready.
    Batch take(std::size_t maxRecords);
    // Call after names settled; true when the reader needs a nudge.
    bool namesSettled();
    // Hands out the settled names of every waiting record's addresses (those
    // not settled have none), so that it no longer depends on the names of
    // this run; the next run hands out its own.
    bool detachFromNames();
    // Lets a push that waits for room look at its stop flag again.
    void wakeWaitingWriter();
    std::size_t size() const;

private:
    // Entries in blocks whose storage is used again once taken: a deque's
    // node per record, allocated here and freed on the reader's thread, cost
    // the capture thread more than the frame's decoding.
    struct Block
    {
        std::vector<Entry> entries;
        std::size_t first = 0; // the entries before it are taken
    };

    void waitForRoom(std::unique_lock<std::mutex> &lock, const std::atomic_bool &stop, bool lossless);
    void append(Entry &&entry);
    Entry &oldest();
    void dropOldest();
    bool isReady(const Entry &entry) const;
    bool headIsReady();
    bool claimNudge();
    void handOutNames(const NetworkInformation &record, std::vector<AddressName> &names);
    void handOutName(const IpAddress &address, std::vector<AddressName> &names);

    const std::size_t capacity;
    const std::size_t hardBound;
    const SettledNames &names;
    mutable std::mutex mutex;
    std::condition_variable roomAvailable;
    std::deque<Block> blocks;
    std::vector<std::vector<Entry>> spareBlocks;
    std::size_t count = 0;
    struct AddressHash
    {
        std::size_t operator()(const IpAddress &address) const { return std::size_t(indexHash(address)); }
    };
    std::unordered_set<IpAddress, AddressHash> namesHandedOut;
    std::vector<AddressName> detachedNames; // handed out with the next batch
    // The reader has taken everything that was ready and waits for a nudge.
    bool readerIdle = true;
};
