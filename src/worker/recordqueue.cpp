#include "worker/recordqueue.h"

#include "resolver/settlednames.h"

#include <algorithm>
#include <chrono>

namespace {

void substitute(std::string &address, const std::string *text)
{
    if (text)
        address = *text;
}

} // namespace

RecordQueue::RecordQueue(std::size_t capacity, std::size_t hardBound, const SettledNames &names)
    : capacity(capacity), hardBound(hardBound), names(names)
{
}

bool RecordQueue::makeRoom(const std::atomic_bool &stop, bool lossless)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The timed wait is a second line of defence: a stop request also wakes
    // it. It also notices names that settled, which wake no writer.
    while (entries.size() >= capacity && !stop && (lossless || headIsReady()))
        roomAvailable.wait_for(lock, std::chrono::milliseconds(100));
    return entries.size() < hardBound;
}

bool RecordQueue::push(NetworkInformation &&record, bool wantsNames)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({std::move(record), wantsNames});
    // A record behind others cannot make the reader's next take succeed.
    return entries.size() == 1 && claimNudge();
}

RecordQueue::Batch RecordQueue::take(std::size_t maxRecords)
{
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto namesLock = names.lock();
        // Grown record by record, the vector's reallocations and copies held
        // the lock the capture thread waits on for most of a batch.
        batch.records.reserve(std::min(maxRecords, entries.size()));
        while (batch.records.size() < maxRecords && !entries.empty() && isReady(entries.front())) {
            Entry &entry = entries.front();
            if (entry.wantsNames) {
                substitute(entry.record.sourceIp, names.findLocked(entry.record.sourceIp));
                substitute(entry.record.destinationIp, names.findLocked(entry.record.destinationIp));
            }
            batch.records.push_back(std::move(entry.record));
            entries.pop_front();
        }
        batch.more = !entries.empty() && isReady(entries.front());
        readerIdle = !batch.more;
    }
    roomAvailable.notify_one();
    return batch;
}

bool RecordQueue::namesSettled()
{
    std::lock_guard<std::mutex> lock(mutex);
    return claimNudge();
}

bool RecordQueue::detachFromNames()
{
    std::lock_guard<std::mutex> lock(mutex);
    {
        const auto namesLock = names.lock();
        for (Entry &entry : entries) {
            if (!entry.wantsNames)
                continue;
            substitute(entry.record.sourceIp, names.findLocked(entry.record.sourceIp));
            substitute(entry.record.destinationIp, names.findLocked(entry.record.destinationIp));
            entry.wantsNames = false;
        }
    }
    return claimNudge();
}

void RecordQueue::wakeWaitingWriter()
{
    std::lock_guard<std::mutex> lock(mutex);
    roomAvailable.notify_all();
}

std::size_t RecordQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

// With mutex and the names' lock held.
bool RecordQueue::isReady(const Entry &entry) const
{
    return !entry.wantsNames
        || (names.findLocked(entry.record.sourceIp) && names.findLocked(entry.record.destinationIp));
}

// With mutex held.
bool RecordQueue::headIsReady() const
{
    if (entries.empty())
        return false;
    const auto namesLock = names.lock();
    return isReady(entries.front());
}

// With mutex held: true once for each time the reader went idle and a record
// became ready since.
bool RecordQueue::claimNudge()
{
    if (!readerIdle || !headIsReady())
        return false;
    readerIdle = false;
    return true;
}
