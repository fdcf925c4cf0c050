/*
 * Bounded reads of one per-process tree laid out like /proc, each giving an empty text or no value
 * when the process has gone or the entry cannot be read. Every read builds its path from the root
 * given to ProcFs, so a test's copy is read the same way as the system's. Numbers are parsed
 * strictly: the whole field must be digits that fit the type. Socket attribution lists a process's
 * socket descriptors with socketFds and later confirms one with holdsSocket, since the fd may have
 * been closed or reused in between.
 */
#include "procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t maxStatBytes = 4096;
constexpr std::size_t maxStatusBytes = 16384;
constexpr std::size_t maxCommandLineBytes = 4096;
constexpr std::size_t maxCommBytes = 64;
const std::string socketPrefix = "socket:[";
const std::string deletedSuffix = " (deleted)";

// Fails on an empty range, on any trailing character such as "12x", and on a value that overflows
// Number, which from_chars reports as out of range.
template <typename Number>
std::optional<Number> parseNumber(const char *first, const char *last)
{
    Number value{};
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || first == last)
        return std::nullopt;
    return value;
}

// Reads at most maxBytes and keeps what it got. Longer content is cut short without notice, and a
// read error after some bytes still returns those bytes. A file that cannot be opened gives "".
std::string readFile(const std::string &path, std::size_t maxBytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string content(maxBytes, '\0');
    std::size_t filled = 0;
    while (filled < maxBytes) {
        const ssize_t count = read(fd, &content[filled], maxBytes - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    close(fd);
    content.resize(filled);
    return content;
}

// readlinkat writes no terminating NUL, so the string is built from the returned length. A failed
// or empty read gives "".
std::string readLink(int directoryFd, const char *name)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(directoryFd, name, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Only bytes below 0x20 and 0x7f are replaced; bytes from 0x80 up are kept, so UTF-8 names pass
// through.
std::string printable(std::string text)
{
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The fields of stat from the state (field 3) on, up to field 22.
std::vector<std::string> fieldsAfterName(const std::string &stat)
{
    std::vector<std::string> fields;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return fields;
    // Skips the ')' and the space after it, so the first field taken is the state, field 3.
    std::size_t position = close + 2;
    // Twenty fields cover fields 3 to 22, so fields[i] is field i + 3.
    while (position < stat.size() && fields.size() < 20) {
        const std::size_t end = std::min(stat.find_first_of(" \n", position), stat.size());
        fields.push_back(stat.substr(position, end - position));
        position = end + 1;
    }
    return fields;
}

} // namespace

// "socket:[12345]" gives 12345. The size check needs at least one character between "[" and "]"; a
// target such as "pipe:[7]" or "/dev/null" gives nothing.
std::optional<uint64_t> socketInodeOfLink(const std::string &target)
{
    if (target.size() <= socketPrefix.size() + 1 || target.compare(0, socketPrefix.size(), socketPrefix) != 0
        || target.back() != ']')
        return std::nullopt;
    const char *digits = target.data() + socketPrefix.size();
    return parseNumber<uint64_t>(digits, target.data() + target.size() - 1);
}

// For example a root of "/proc", pid 42 and "stat" give "/proc/42/stat".
std::string ProcFs::path(int pid, const std::string &entry) const
{
    return root + '/' + std::to_string(pid) + '/' + entry;
}

// Entries that are not positive decimal numbers, such as "self", are skipped. The order is
// whatever readdir gives.
std::vector<int> ProcFs::pids() const
{
    std::vector<int> found;
    DIR *directory = opendir(root.c_str());
    if (!directory)
        return found;
    while (const dirent *entry = readdir(directory)) {
        const char *name = entry->d_name;
        if (const auto pid = parseNumber<int>(name, name + std::strlen(name)); pid && *pid > 0)
            found.push_back(*pid);
    }
    closedir(directory);
    return found;
}

// The command name in parentheses may hold spaces and parentheses itself, so
// fields are counted from the last ')'.
std::optional<ProcFs::Times> ProcFs::times(int pid) const
{
    const std::vector<std::string> fields = fieldsAfterName(readFile(path(pid, "stat"), maxStatBytes));
    if (fields.size() < 20)
        return std::nullopt;
    const auto number = [&fields](int field) {
        // Field 14 is fields[11], 15 is fields[12] and 22 is fields[19]; the size check above
        // keeps all three in range.
        const std::string &text = fields[std::size_t(field - 3)];
        return parseNumber<uint64_t>(text.data(), text.data() + text.size());
    };
    const auto userTicks = number(14), systemTicks = number(15), startTime = number(22);
    if (!userTicks || !systemTicks || !startTime)
        return std::nullopt;
    // User and system ticks are summed into one CPU total.
    return Times{*startTime, *userTicks + *systemTicks};
}

std::optional<uint32_t> ProcFs::effectiveUid(int pid) const
{
    const std::string status = readFile(path(pid, "status"), maxStatusBytes);
    // The leading newline makes the label match only at the start of a line. The line holds real,
    // effective, saved and filesystem ids separated by tabs.
    const std::string label = "\nUid:\t";
    const std::size_t start = status.find(label);
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t real = start + label.size();
    // The tab after the real id starts the effective one. For example "\nUid:\t1000\t0\t0\t0"
    // gives 0.
    const std::size_t effective = status.find('\t', real);
    if (effective == std::string::npos)
        return std::nullopt;
    const std::size_t end = std::min(status.find_first_of("\t\n", effective + 1), status.size());
    return parseNumber<uint32_t>(status.data() + effective + 1, status.data() + end);
}

std::optional<std::vector<ProcFs::SocketFd>> ProcFs::socketFds(int pid) const
{
    DIR *directory = opendir(path(pid, "fd").c_str());
    if (!directory)
        return std::nullopt;
    std::vector<SocketFd> sockets;
    while (const dirent *entry = readdir(directory)) {
        const char *name = entry->d_name;
        // Entries that are not numbers, such as "." and "..", are skipped.
        const auto fd = parseNumber<int>(name, name + std::strlen(name));
        if (!fd)
            continue;
        if (const auto inode = socketInodeOfLink(readLink(dirfd(directory), name)))
            sockets.push_back({*fd, *inode});
    }
    closedir(directory);
    return sockets;
}

bool ProcFs::holdsSocket(int pid, int fd, uint64_t inode) const
{
    // False when the link is gone, is no socket, or now names another inode, because an empty
    // optional never equals the inode.
    return socketInodeOfLink(readLink(AT_FDCWD, path(pid, "fd/" + std::to_string(fd)).c_str())) == inode;
}

std::string ProcFs::comm(int pid) const
{
    std::string name = readFile(path(pid, "comm"), maxCommBytes);
    // Only one trailing newline is removed.
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return printable(name);
}

std::string ProcFs::executableBaseName(int pid) const
{
    std::string target = readLink(AT_FDCWD, path(pid, "exe").c_str());
    // The kernel appends " (deleted)" to the link of an executable that has been removed. For
    // example "/usr/bin/tool (deleted)" gives "tool".
    if (endsWith(target, deletedSuffix))
        target.resize(target.size() - deletedSuffix.size());
    const std::size_t slash = target.rfind('/');
    return printable(slash == std::string::npos ? target : target.substr(slash + 1));
}

std::string ProcFs::commandLine(int pid) const
{
    // Arguments are NUL-separated. "ls\0-l\0" becomes "ls -l", and anything past 4096 bytes is
    // dropped.
    std::string arguments = readFile(path(pid, "cmdline"), maxCommandLineBytes);
    while (!arguments.empty() && arguments.back() == '\0')
        arguments.pop_back();
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    return printable(arguments);
}
