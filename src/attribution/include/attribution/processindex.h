#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class ProcFs;

struct ProcessInfo
{
    int pid = 0;
    std::string name; // comm, or the executable's base name when comm is missing or cut short
    uint32_t uid = 0; // effective
    std::string commandLine;
};

struct ProcessIndexSettings
{
    std::string procRoot = "/proc";
    // A look-up that misses lists /proc at most this often, and reads the
    // fds of new processes (and of pids now holding another process) and of
    // those that used CPU time since the last listing: an idle process
    // opened nothing.
    std::chrono::milliseconds listingInterval{10};
    // and reads the fds of every known process again at most this often.
    std::chrono::milliseconds fullScanInterval{1000};
    // The processes that held the latest sockets found, or opened sockets
    // since a scan before: a miss reads their fds again first, since a
    // program that just opened a socket opens more.
    std::size_t recentHolders = 4;
    // Then, before giving up, the fds of at most this many known processes
    // of the socket's owner, the newest first: a process the index read
    // before may have opened the socket since, without using a clock tick
    // of CPU time for it.
    std::size_t ownerRereads = 32;
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// Which processes hold a socket inode, from the fd links under /proc. The
// index is refreshed only when a look-up misses, and then in steps of rising
// cost (the recent holders' fds, a listing or a full scan, the owner's known
// processes), the scans rate-limited and the rest bounded, so a storm of
// misses never scans /proc per look-up. What it answers is read at the time
// of asking: a process that exited is not named, nor an old program for a
// pid used again.
class ProcessIndex
{
public:
    struct Counters
    {
        uint64_t listings = 0;
        uint64_t fullScans = 0;
        uint64_t processReads = 0; // fd folders read
    };

    explicit ProcessIndex(ProcessIndexSettings settings = {});
    ~ProcessIndex();
    ProcessIndex(const ProcessIndex &) = delete;
    ProcessIndex &operator=(const ProcessIndex &) = delete;

    // Empty when no process that can be read holds the socket now. owner:
    // the socket's, as the kernel tells it.
    std::vector<ProcessInfo> holdersOf(uint64_t inode, uint32_t owner);
    const Counters &counters() const { return counts; }

private:
    struct Holder
    {
        int pid;
        int fd;
    };
    struct KnownProcess
    {
        uint64_t startTime = 0;
        uint64_t cpuTicks = 0; // at the last listing
        bool readable = false;
        std::optional<uint32_t> uid; // effective, at the last reading
        std::vector<uint64_t> inodes;
    };

    std::vector<ProcessInfo> readHolders(uint64_t inode);
    std::optional<ProcessInfo> describe(int pid) const;
    // True once one of them holds the inode.
    bool rereadRecentHoldersUntil(uint64_t inode);
    bool rereadOwnersProcessesUntil(uint64_t inode, uint32_t owner);
    bool rereadUntil(const std::vector<int> &pids, uint64_t inode);
    bool scanIfDue();
    // True when it holds a socket it did not hold at its last reading.
    bool readProcess(int pid, uint64_t startTime);
    void unlinkInodes(int pid, const KnownProcess &process);
    void forget(int pid);
    void noteRecent(int pid);

    ProcessIndexSettings settings;
    std::unique_ptr<ProcFs> proc;
    std::unordered_map<uint64_t, std::vector<Holder>> holders;
    std::unordered_map<int, KnownProcess> processes;
    std::vector<int> recent; // most recent first
    std::optional<std::chrono::steady_clock::time_point> lastListing;
    std::optional<std::chrono::steady_clock::time_point> lastFullScan;
    Counters counts;
};
