#pragma once

#include <pcap/pcap.h> // types only

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pcap file that frames are appended to, written by this program rather
// than the capture library so that every write is checked: once one fails
// (the disk is full), the file is cut back to its last whole record and takes
// no more, and framesInFile() says exactly how many records it holds. Records
// wait in a buffer until it is full or flush() is called. One thread uses it.
class KeptFramesFile
{
public:
    KeptFramesFile() = default;
    ~KeptFramesFile();
    KeptFramesFile(const KeptFramesFile &) = delete;
    KeptFramesFile &operator=(const KeptFramesFile &) = delete;

    // Creates or empties the file and writes its header; false with
    // errorText() when that fails.
    bool open(const std::string &path, int linkType, uint32_t snapshotLength);
    // False once a write has failed: the record is not kept.
    bool append(const pcap_pkthdr &header, const uint8_t *data);
    // Writes the records waiting in the buffer; false once a write has failed.
    bool flush();
    // Flushes and closes; false when a write has failed, now or before.
    bool close();

    bool isOpen() const { return fd >= 0; }
    // The failed write's errno; 0 while none failed.
    int writeError() const { return failure; }
    std::string errorText() const { return error; }
    // Whole records written to the file, and the file's size.
    uint64_t framesInFile() const { return frames; }
    uint64_t bytesInFile() const { return fileBytes; }

private:
    bool writeHeader(int linkType);
    void keepWholeRecordsOf(std::size_t written, int writeErrno);

    int fd = -1;
    std::string path;
    uint32_t snapshot = 0;
    std::vector<uint8_t> buffer;
    // Where each record in the buffer ends.
    std::vector<std::size_t> recordEnds;
    uint64_t frames = 0;
    uint64_t fileBytes = 0;
    int failure = 0;
    std::string error;
};
