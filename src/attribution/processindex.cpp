/*
 * Maps socket inodes to the processes holding them, using fd readings from ProcFs kept in two maps
 * that must stay in step: holders (inode to pid and fd) and processes (pid to start time, CPU
 * ticks, uid and inodes). holdersOf tries the maps first. On a miss it refreshes in rising cost:
 * the recent holders, then a rate-limited listing or full scan, then the owner's newest processes.
 * It reads the holders again only after a step that turned up the inode. readProcess and
 * unlinkInodes replace a process's entries, and forget removes it from both maps and from the
 * recent list. Each entry is checked against the live fd before being returned.
 */
#include "attribution/processindex.h"

#include "procfs.h"

#include <algorithm>
#include <unordered_set>

namespace {

// The kernel keeps a command name in 16 bytes with its terminator.
constexpr std::size_t longestComm = 15;

std::string programName(const std::string &comm, const std::string &executable)
{
    // The comm counts as cut short only when it fills all 15 bytes and the executable name is
    // longer and starts with it. For example, comm "very-long-progr" with executable
    // "very-long-program-name" gives the executable name.
    const bool commCutShort = comm.size() == longestComm && executable.size() > comm.size()
        && executable.compare(0, comm.size(), comm) == 0;
    return comm.empty() || commCutShort ? executable : comm;
}

} // namespace

ProcessIndex::ProcessIndex(ProcessIndexSettings settings)
    : settings(std::move(settings)), proc(std::make_unique<ProcFs>(this->settings.procRoot))
{
}

ProcessIndex::~ProcessIndex() = default;

std::vector<ProcessInfo> ProcessIndex::holdersOf(uint64_t inode, uint32_t owner)
{
    // Each refresh step returns true only when the inode has entered holders, so the cheaper
    // reread is repeated just then.
    std::vector<ProcessInfo> found = readHolders(inode);
    if (found.empty() && rereadRecentHoldersUntil(inode))
        found = readHolders(inode);
    if (found.empty() && scanIfDue())
        found = readHolders(inode);
    if (found.empty() && rereadOwnersProcessesUntil(inode, owner))
        found = readHolders(inode);
    // The processes found move to the front of recent, so the next miss rereads them first.
    for (const ProcessInfo &process : found)
        noteRecent(process.pid);
    return found;
}

// Entries whose fd no longer holds the socket are dropped on the way. A
// process holding it under several fds is named once.
std::vector<ProcessInfo> ProcessIndex::readHolders(uint64_t inode)
{
    const auto entry = holders.find(inode);
    if (entry == holders.end())
        return {};
    std::vector<ProcessInfo> found;
    std::vector<Holder> &list = entry->second;
    for (auto holder = list.begin(); holder != list.end();) {
        // The fd may have been closed or reused since it was read, so the entry is dropped.
        if (!proc->holdsSocket(holder->pid, holder->fd, inode)) {
            holder = list.erase(holder);
            continue;
        }
        const int pid = holder->pid;
        const bool named = std::any_of(found.begin(), found.end(),
                                       [pid](const ProcessInfo &process) { return process.pid == pid; });
        if (!named)
            if (std::optional<ProcessInfo> process = describe(pid))
                found.push_back(std::move(*process));
        ++holder;
    }
    // An empty list is removed, so holders.count(inode) means some process is known to hold the
    // inode.
    if (list.empty())
        holders.erase(entry);
    return found;
}

std::optional<ProcessInfo> ProcessIndex::describe(int pid) const
{
    // Every process has a comm: without one it has exited meanwhile.
    const std::optional<uint32_t> uid = proc->effectiveUid(pid);
    std::string name = programName(proc->comm(pid), proc->executableBaseName(pid));
    if (!uid || name.empty())
        return std::nullopt;
    return ProcessInfo{pid, std::move(name), *uid, proc->commandLine(pid)};
}

// The most recent first, up to the one holding the inode.
bool ProcessIndex::rereadRecentHoldersUntil(uint64_t inode)
{
    // It works on a copy because rereadUntil can call forget, which erases from recent while the
    // loop is running.
    return rereadUntil(std::vector<int>(recent), inode);
}

bool ProcessIndex::rereadOwnersProcessesUntil(uint64_t inode, uint32_t owner)
{
    std::vector<std::pair<uint64_t, int>> newestFirst;
    // Only processes whose fds were readable and whose last-read effective uid equals the owner
    // are candidates.
    for (const auto &[pid, process] : processes)
        if (process.readable && process.uid == owner)
            newestFirst.emplace_back(process.startTime, pid);
    const std::size_t count = std::min(newestFirst.size(), settings.ownerRereads);
    // Pairs sort by start time in descending order, so the newest processes come first, and only
    // the first ownerRereads of them are ordered.
    std::partial_sort(newestFirst.begin(), newestFirst.begin() + std::ptrdiff_t(count), newestFirst.end(),
                      std::greater<>());
    std::vector<int> pids;
    for (std::size_t i = 0; i < count; ++i)
        pids.push_back(newestFirst[i].second);
    return rereadUntil(pids, inode);
}

bool ProcessIndex::rereadUntil(const std::vector<int> &pids, uint64_t inode)
{
    for (const int pid : pids) {
        // If a pid's times cannot be read, the process has exited, so its entries are dropped.
        if (const std::optional<ProcFs::Times> times = proc->times(pid))
            readProcess(pid, times->startTime);
        else
            forget(pid);
        if (holders.count(inode) != 0)
            return true;
    }
    return false;
}

bool ProcessIndex::scanIfDue()
{
    const auto now = settings.clock();
    // A full scan runs when none has run yet or fullScanInterval has passed. Otherwise a listing
    // is refused if the last one was under listingInterval ago, for example 4 ms ago against 10
    // ms.
    const bool full = !lastFullScan || now - *lastFullScan >= settings.fullScanInterval;
    if (!full && lastListing && now - *lastListing < settings.listingInterval)
        return false;
    // At the first scan every process is new; none has opened anything since.
    const bool firstScan = !lastListing;
    lastListing = now;
    if (full) {
        lastFullScan = now;
        ++counts.fullScans;
    } else {
        ++counts.listings;
    }

    std::unordered_set<int> listed;
    for (const int pid : proc->pids()) {
        const std::optional<ProcFs::Times> times = proc->times(pid);
        if (!times) // exited since the listing
            continue;
        listed.insert(pid);
        const auto known = processes.find(pid);
        const bool isNew = known == processes.end() || known->second.startTime != times->startTime;
        const bool ran = !isNew && known->second.cpuTicks != times->cpuTicks;
        // A new process is always read. A known readable process is read only on a full scan or
        // when its CPU ticks changed. A known unreadable process with the same start time is
        // skipped.
        if ((isNew || ((full || ran) && known->second.readable)) && readProcess(pid, times->startTime) && !firstScan)
            noteRecent(pid);
        // Ticks are stored even for processes that were not read, so the next listing compares
        // against this one.
        processes[pid].cpuTicks = times->cpuTicks;
    }
    // Pids are collected first because forget erases from processes, which is being iterated.
    std::vector<int> gone;
    for (const auto &[pid, process] : processes)
        if (listed.count(pid) == 0)
            gone.push_back(pid);
    for (const int pid : gone)
        forget(pid);
    return true;
}

bool ProcessIndex::readProcess(int pid, uint64_t startTime)
{
    ++counts.processReads;
    KnownProcess &process = processes[pid];
    // A different start time means the pid now belongs to another process, so each of its sockets
    // counts as newly opened.
    const bool sameProcess = process.startTime == startTime;
    // The old entries are unlinked before the new ones are added, so holders never holds two
    // entries for the same pid and fd.
    unlinkInodes(pid, process);
    const std::vector<uint64_t> before = sameProcess ? std::move(process.inodes) : std::vector<uint64_t>();
    process.startTime = startTime;
    process.inodes.clear();
    process.uid = proc->effectiveUid(pid);
    const auto sockets = proc->socketFds(pid);
    // When the fds cannot be read, the process keeps no inodes and is marked unreadable, which
    // leaves it out of owner rereads and of rereads on full scans.
    process.readable = sockets.has_value();
    if (!sockets)
        return false;
    bool opened = false;
    for (const ProcFs::SocketFd &socket : *sockets) {
        holders[socket.inode].push_back({pid, socket.fd});
        process.inodes.push_back(socket.inode);
        opened = opened || std::find(before.begin(), before.end(), socket.inode) == before.end();
    }
    return opened;
}

void ProcessIndex::unlinkInodes(int pid, const KnownProcess &process)
{
    for (const uint64_t inode : process.inodes) {
        const auto entry = holders.find(inode);
        if (entry == holders.end())
            continue;
        std::vector<Holder> &list = entry->second;
        // Only this pid's entries are removed; other processes sharing the socket stay.
        list.erase(std::remove_if(list.begin(), list.end(), [pid](const Holder &holder) { return holder.pid == pid; }),
                   list.end());
        if (list.empty())
            holders.erase(entry);
    }
}

void ProcessIndex::forget(int pid)
{
    const auto known = processes.find(pid);
    if (known != processes.end()) {
        unlinkInodes(pid, known->second);
        processes.erase(known);
    }
    // The pid is cleared from recent even when it is not in processes.
    recent.erase(std::remove(recent.begin(), recent.end(), pid), recent.end());
}

void ProcessIndex::noteRecent(int pid)
{
    recent.erase(std::remove(recent.begin(), recent.end(), pid), recent.end());
    // The pid moves to the front, and the list is cut to recentHolders, so with 4 a fifth pid
    // pushes out the oldest.
    recent.insert(recent.begin(), pid);
    if (recent.size() > settings.recentHolders)
        recent.resize(settings.recentHolders);
}
