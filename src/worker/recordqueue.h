#pragma once

#include "records/records.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

// Accepted frames on their way from the capture thread to the window, with
// the counters as they stood after each frame. The capture thread waits while
// the queue is full, so a window that falls behind holds the capture back
// instead of letting memory grow; the capture library then drops frames in
// the kernel, before they are accepted.
class RecordQueue
{
public:
    struct Batch
    {
        std::vector<NetworkInformation> records;
        quint64 packetCount = 0; // after the last record of the batch
        quint64 kilobytes = 0;
        bool more = false;       // records are still waiting
    };

    explicit RecordQueue(std::size_t capacity);

    // Appends a record, first waiting for room unless stop is set. Returns
    // true when the queue was empty, that is when the reader needs a nudge.
    bool push(NetworkInformation &&record, quint64 packetCount, quint64 kilobytes,
              const std::atomic_bool &stop);
    // Takes up to maxRecords of the oldest records.
    Batch take(std::size_t maxRecords);
    // Lets a push that waits for room look at its stop flag again.
    void wakeWaitingWriter();

private:
    struct Entry
    {
        NetworkInformation record;
        quint64 packetCount;
        quint64 kilobytes;
    };

    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable roomAvailable;
    std::deque<Entry> entries;
};
