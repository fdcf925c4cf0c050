#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The socket inode a /proc fd link names ("socket:[12345]"), if any.
std::optional<uint64_t> socketInodeOfLink(const std::string &target);

// Reads of one /proc tree (the system's or a test's copy), each bounded and
// each allowed to fail: a process may exit between any two of them, and
// another user's may be closed to us.
class ProcFs
{
public:
    struct SocketFd
    {
        int fd;
        uint64_t inode;
    };

    explicit ProcFs(std::string root) : root(std::move(root)) {}

    struct Times
    {
        uint64_t startTime; // tells a process from a later one under the same pid
        uint64_t cpuTicks;  // used by all its threads, in clock ticks
    };

    std::vector<int> pids() const;
    std::optional<Times> times(int pid) const;
    std::optional<uint32_t> effectiveUid(int pid) const;
    // Nothing when the fd folder cannot be read.
    std::optional<std::vector<SocketFd>> socketFds(int pid) const;
    bool holdsSocket(int pid, int fd, uint64_t inode) const;
    // Texts: control bytes become '?'; "" when unreadable.
    std::string comm(int pid) const;
    std::string executableBaseName(int pid) const;
    std::string commandLine(int pid) const;

private:
    std::string path(int pid, const std::string &entry) const;

    std::string root;
};
