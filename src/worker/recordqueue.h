#pragma once

#include "records/records.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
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
    struct Batch
    {
        std::vector<NetworkInformation> records;
        bool more = false; // more records are ready to be taken
    };

    RecordQueue(std::size_t capacity, std::size_t hardBound, const SettledNames &names);

    // One thread appends: it makes room, then pushes. makeRoom waits while the
    // window is the slow one, unless stop is set; false when hardBound records
    // wait already and the next record must be dropped. A lossless writer
    // (reading a file, where nothing overflows while it waits) also waits
    // while names are pending, and so drops nothing unless stopped.
    bool makeRoom(const std::atomic_bool &stop, bool lossless = false);
    // Appends a record whose addresses (sourceIp, destinationIp) are replaced
    // by their settled texts on the way out when wantsNames is set. True when
    // the reader took everything that was ready and needs a nudge.
    bool push(NetworkInformation &&record, bool wantsNames);
    // Takes up to maxRecords of the oldest records while they are ready.
    Batch take(std::size_t maxRecords);
    // Call after names settled; true when the reader needs a nudge.
    bool namesSettled();
    // Gives every waiting record its settled texts, or its addresses where none
    // settled, so that it no longer depends on the names of this run.
    bool detachFromNames();
    // Lets a push that waits for room look at its stop flag again.
    void wakeWaitingWriter();
    std::size_t size() const;

private:
    struct Entry
    {
        NetworkInformation record;
        bool wantsNames;
    };

    // Entries in blocks whose storage is used again once taken: a deque's
    // node per record, allocated here and freed on the reader's thread, cost
    // the capture thread more than the frame's decoding.
    struct Block
    {
        std::vector<Entry> entries;
        std::size_t first = 0; // the entries before it are taken
    };

    void append(Entry &&entry);
    Entry &oldest();
    void dropOldest();
    bool isReady(const Entry &entry) const;
    bool headIsReady();
    bool claimNudge();

    const std::size_t capacity;
    const std::size_t hardBound;
    const SettledNames &names;
    mutable std::mutex mutex;
    std::condition_variable roomAvailable;
    std::deque<Block> blocks;
    std::vector<std::vector<Entry>> spareBlocks;
    std::size_t count = 0;
    // The reader has taken everything that was ready and waits for a nudge.
    bool readerIdle = true;
};
