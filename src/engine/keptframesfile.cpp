#include "engine/keptframesfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t bufferBytes = 256 * 1024;

// The classic pcap format in this machine's byte order, time stamps in
// microseconds, as the capture library writes it.
struct FileHeader
{
    uint32_t magic = 0xa1b2c3d4;
    uint16_t versionMajor = 2;
    uint16_t versionMinor = 4;
    int32_t timeZone = 0;
    uint32_t significantFigures = 0;
    uint32_t snapshotLength = 0;
    uint32_t linkType = 0;
};

struct RecordHeader
{
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t capturedLength;
    uint32_t length;
};

// False with errno when a write fails or takes nothing; written counts the
// bytes that made it either way.
bool writeAll(int fd, const uint8_t *data, std::size_t size, std::size_t &written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

} // namespace

KeptFramesFile::~KeptFramesFile()
{
    close();
}

bool KeptFramesFile::open(const std::string &filePath, int linkType, uint32_t snapshotLength)
{
    close();
    path = filePath;
    snapshot = snapshotLength;
    frames = 0;
    fileBytes = 0;
    failure = 0;
    error.clear();
    buffer.clear();
    buffer.reserve(bufferBytes);
    recordEnds.clear();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && writeHeader(linkType))
        return true;
    error = "Cannot keep frames in " + path + ": " + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    return false;
}

bool KeptFramesFile::writeHeader(int linkType)
{
    FileHeader header;
    header.snapshotLength = snapshot;
    header.linkType = uint32_t(linkType);
    std::size_t written = 0;
    if (!writeAll(fd, reinterpret_cast<const uint8_t *>(&header), sizeof header, written))
        return false;
    fileBytes = sizeof header;
    return true;
}

// Whatever the library claims, a record never holds more than the snapshot.
bool KeptFramesFile::append(const pcap_pkthdr &header, const uint8_t *data)
{
    if (fd < 0 || failure)
        return false;
    const uint32_t captured = std::min<uint32_t>(header.caplen, snapshot);
    const std::size_t size = sizeof(RecordHeader) + captured;
    if (buffer.size() + size > bufferBytes && !flush())
        return false;
    const RecordHeader record{uint32_t(header.ts.tv_sec), uint32_t(header.ts.tv_usec), captured, header.len};
    const auto *recordBytes = reinterpret_cast<const uint8_t *>(&record);
    buffer.insert(buffer.end(), recordBytes, recordBytes + sizeof record);
    buffer.insert(buffer.end(), data, data + captured);
    recordEnds.push_back(buffer.size());
    return true;
}

bool KeptFramesFile::flush()
{
    if (fd < 0 || failure)
        return false;
    std::size_t written = 0;
    if (!writeAll(fd, buffer.data(), buffer.size(), written)) {
        keepWholeRecordsOf(written, errno);
        return false;
    }
    frames += recordEnds.size();
    fileBytes += buffer.size();
    buffer.clear();
    recordEnds.clear();
    return true;
}

// A record cut short would end every reader of the file with an error.
void KeptFramesFile::keepWholeRecordsOf(std::size_t written, int writeErrno)
{
    const auto wholeEnd = std::upper_bound(recordEnds.begin(), recordEnds.end(), written);
    const std::size_t whole = std::size_t(wholeEnd - recordEnds.begin());
    frames += whole;
    fileBytes += whole ? recordEnds[whole - 1] : 0;
    failure = writeErrno;
    error = "Cannot keep more frames in " + path + ": " + std::strerror(writeErrno);
    // Should the cut fail too, the partial record stays past bytesInFile(),
    // the part a copy takes.
    if (ftruncate(fd, off_t(fileBytes)) != 0)
        error += " (a partial record remains)";
    buffer.clear();
    recordEnds.clear();
}

bool KeptFramesFile::close()
{
    if (fd < 0)
        return !failure;
    const bool flushed = flush();
    ::close(fd);
    fd = -1;
    return flushed;
}
