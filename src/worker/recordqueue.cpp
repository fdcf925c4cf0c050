#include "worker/recordqueue.h"

#include <chrono>

RecordQueue::RecordQueue(std::size_t capacity) : capacity(capacity) { }

bool RecordQueue::push(NetworkInformation &&record, quint64 packetCount, quint64 kilobytes,
                       const std::atomic_bool &stop)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The timed wait is a second line of defence: a stop request also wakes it.
    while (entries.size() >= capacity && !stop)
        roomAvailable.wait_for(lock, std::chrono::milliseconds(100));
    const bool wasEmpty = entries.empty();
    entries.push_back({std::move(record), packetCount, kilobytes});
    return wasEmpty;
}

RecordQueue::Batch RecordQueue::take(std::size_t maxRecords)
{
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t count = std::min(maxRecords, entries.size());
        batch.records.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            Entry &entry = entries.front();
            batch.records.push_back(std::move(entry.record));
            batch.packetCount = entry.packetCount;
            batch.kilobytes = entry.kilobytes;
            entries.pop_front();
        }
        batch.more = !entries.empty();
    }
    roomAvailable.notify_one();
    return batch;
}

void RecordQueue::wakeWaitingWriter()
{
    std::lock_guard<std::mutex> lock(mutex);
    roomAvailable.notify_all();
}
