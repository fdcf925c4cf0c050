#include "worker/recordqueue.h"

#include "resolver/settlednames.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::size_t entriesPerBlock = 256;
// Enough for a reader that keeps up to hand each block back as the writer
// needs the next; what a long wait for names queued is freed.
constexpr std::size_t maxSpareBlocks = 4;

} // namespace

RecordQueue::RecordQueue(std::size_t capacity, std::size_t hardBound, const SettledNames &names)
    : capacity(capacity), hardBound(hardBound), names(names)
{
}

bool RecordQueue::makeRoom(const std::atomic_bool &stop, bool lossless)
{
    std::unique_lock<std::mutex> lock(mutex);
    waitForRoom(lock, stop, lossless);
    return count < hardBound;
}

// The records go over capacity by at most the batch, which the capacity
// bounds memory well enough for.
bool RecordQueue::pushAll(std::vector<Entry> &gathered, const std::atomic_bool &stop)
{
    std::unique_lock<std::mutex> lock(mutex);
    waitForRoom(lock, stop, true);
    const std::size_t room = count < hardBound ? hardBound - count : 0;
    const auto taken = std::min(room, gathered.size());
    for (std::size_t i = 0; i < taken; ++i)
        append(std::move(gathered[i]));
    gathered.erase(gathered.begin(), gathered.begin() + std::ptrdiff_t(taken));
    return taken > 0 && claimNudge();
}

// With the lock held. The timed wait is a second line of defence: a stop
// request also wakes it. It also notices names that settled, which wake no
// writer.
void RecordQueue::waitForRoom(std::unique_lock<std::mutex> &lock, const std::atomic_bool &stop, bool lossless)
{
    while (count >= capacity && !stop && (lossless || headIsReady()))
        roomAvailable.wait_for(lock, std::chrono::milliseconds(100));
}

bool RecordQueue::push(NetworkInformation &&record, bool wantsNames)
{
    std::lock_guard<std::mutex> lock(mutex);
    append({std::move(record), wantsNames});
    // A record behind others cannot make the reader's next take succeed.
    return count == 1 && claimNudge();
}

RecordQueue::Batch RecordQueue::take(std::size_t maxRecords)
{
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto namesLock = names.lock();
        // Grown record by record, the vector's reallocations and copies held
        // the lock the capture thread waits on for most of a batch.
        batch.records.reserve(std::min(maxRecords, count));
        batch.names.swap(detachedNames);
        while (batch.records.size() < maxRecords && count > 0 && isReady(oldest())) {
            Entry &entry = oldest();
            if (entry.wantsNames)
                handOutNames(entry.record, batch.names);
            batch.records.push_back(entry.record);
            dropOldest();
        }
        batch.more = count > 0 && isReady(oldest());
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
        for (Block &block : blocks) {
            for (auto entry = block.entries.begin() + std::ptrdiff_t(block.first); entry != block.entries.end(); ++entry) {
                if (!entry->wantsNames)
                    continue;
                handOutNames(entry->record, detachedNames);
                entry->wantsNames = false;
            }
        }
    }
    namesHandedOut.clear();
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
    return count;
}

// With mutex held.
void RecordQueue::append(Entry &&entry)
{
    if (blocks.empty() || blocks.back().entries.size() == entriesPerBlock) {
        Block block;
        if (spareBlocks.empty()) {
            block.entries.reserve(entriesPerBlock);
        } else {
            block.entries = std::move(spareBlocks.back());
            spareBlocks.pop_back();
        }
        blocks.push_back(std::move(block));
    }
    blocks.back().entries.push_back(std::move(entry));
    ++count;
}

// With mutex held, while count > 0.
RecordQueue::Entry &RecordQueue::oldest()
{
    Block &block = blocks.front();
    return block.entries[block.first];
}

// With mutex held, while count > 0.
void RecordQueue::dropOldest()
{
    Block &block = blocks.front();
    --count;
    if (++block.first < block.entries.size())
        return;
    if (spareBlocks.size() < maxSpareBlocks) {
        block.entries.clear();
        spareBlocks.push_back(std::move(block.entries));
    }
    blocks.pop_front();
}

// With mutex and the names' lock held.
bool RecordQueue::isReady(const Entry &entry) const
{
    return !entry.wantsNames
        || (names.findLocked(entry.record.source) && names.findLocked(entry.record.destination));
}

// With mutex and the names' lock held.
void RecordQueue::handOutNames(const NetworkInformation &record, std::vector<AddressName> &handedOut)
{
    handOutName(record.source, handedOut);
    handOutName(record.destination, handedOut);
}

void RecordQueue::handOutName(const IpAddress &address, std::vector<AddressName> &handedOut)
{
    const std::string *text = names.findLocked(address);
    if (text && namesHandedOut.insert(address).second)
        handedOut.push_back({address, *text});
}

// With mutex held.
bool RecordQueue::headIsReady()
{
    if (count == 0)
        return false;
    const auto namesLock = names.lock();
    return isReady(oldest());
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
