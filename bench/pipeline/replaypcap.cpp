/*
 * Defines libpcap's capture calls with C linkage so that they serve frames from a classic pcap
 * file or from FrameGenerator instead of from a device. The replaypcap_use_* calls store a Choice
 * under choiceMutex and zero the shared counters. Each later pcap_open_live turns the Choice
 * current at that moment into its own FrameSource, so a new choice affects only captures opened
 * afterwards. pcap_next_ex pulls one frame per call from the handle's source, fills the handle's
 * reused header and adds to the global counts. Once the source is spent it is dropped, the global
 * exhausted flag is set, and every later call waits for pcap_breakloop or the read time-out.
 */
#include "replaypcap.h"

#include "framegenerator.h"

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Where the frames of one capture come from.
class FrameSource
{
public:
    // Virtual so that the handle's unique_ptr<FrameSource> destroys the concrete source.
    virtual ~FrameSource() = default;
    // False once the frames are used up.
    virtual bool next(FrameGenerator::Frame &frame, const uint8_t *&data) = 0;
};

// Hands out exactly the requested number of generated frames and then reports the end; a count of
// zero gives a source that is empty from the first call.
class GeneratedFrames : public FrameSource
{
public:
    GeneratedFrames(const FrameGenerator::Settings &settings, unsigned long long frames)
        : generator(settings), remaining(frames)
    {
    }

    bool next(FrameGenerator::Frame &frame, const uint8_t *&data) override
    {
        if (remaining == 0)
            return false;
        --remaining;
        generator.next(frame);
        data = frame.bytes;
        return true;
    }

private:
    FrameGenerator generator;
    unsigned long long remaining;
};

// Reads record by record through stdio's buffer, as libpcap's own file reader
// does, so a file of any size costs no memory.
class FileFrames : public FrameSource
{
public:
    // Returns null when the file cannot be opened, when it is shorter than the 24-byte global
    // header, or when its first word matches the classic magic neither as written nor
    // byte-swapped; on those returns the unique_ptr still closes the file. The swapped form sends
    // every later header field through order().
    static std::unique_ptr<FileFrames> open(const std::string &path)
    {
        std::unique_ptr<FileFrames> source(new FileFrames(std::fopen(path.c_str(), "rb")));
        uint32_t header[6];
        if (!source->file || std::fread(header, sizeof header, 1, source->file) != 1)
            return nullptr;
        if (header[0] == 0xd4c3b2a1u)
            source->swapped = true;
        else if (header[0] != 0xa1b2c3d4u)
            return nullptr;
        std::setvbuf(source->file, nullptr, _IOFBF, 1 << 20);
        return source;
    }

    ~FileFrames() override
    {
        if (file)
            std::fclose(file);
    }

    bool next(FrameGenerator::Frame &frame, const uint8_t *&data) override
    {
        uint32_t record[4];
        if (std::fread(record, sizeof record, 1, file) != 1)
            return false;
        // The record's seconds and microseconds become one count: seconds 3 and microseconds 250
        // give 3000250, which pcap_next_ex splits back into 3 and 250.
        frame.microseconds = uint64_t{order(record[0])} * 1000000 + order(record[1]);
        frame.capturedLength = order(record[2]);
        frame.length = order(record[3]);
        // The buffer is reused, so data stays valid only until the next call; a record whose body
        // is cut short ends the source just as end of file does.
        buffer.resize(frame.capturedLength);
        if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size())
            return false;
        data = buffer.data();
        return true;
    }

private:
    explicit FileFrames(std::FILE *file) : file(file) { }

    uint32_t order(uint32_t value) const { return swapped ? __builtin_bswap32(value) : value; }

    std::FILE *file;
    bool swapped = false;
    std::vector<uint8_t> buffer;
};

struct Choice
{
    std::string path; // empty: the generator
    FrameGenerator::Settings generated;
    unsigned long long frames = 0;
};

// Guards choice only; the three counters below are atomics, reset by choose and shared by every
// open handle.
std::mutex choiceMutex;
Choice choice;
std::atomic<unsigned long long> framesServed{0};
std::atomic<unsigned long long> bytesServed{0};
std::atomic_bool exhausted{false};

// Reads the choice under the lock; it returns null only when the chosen file fails
// FileFrames::open.
std::unique_ptr<FrameSource> openChosenSource()
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    if (!choice.path.empty())
        return FileFrames::open(choice.path);
    return std::make_unique<GeneratedFrames>(choice.generated, choice.frames);
}

void choose(Choice chosen)
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    choice = std::move(chosen);
    framesServed = 0;
    bytesServed = 0;
    exhausted = false;
}

} // namespace

// pcap_t names this struct, so each pcap_open_live allocates one and pcap_close deletes it with
// its source.
struct pcap
{
    std::unique_ptr<FrameSource> source;
    FrameGenerator::Frame frame;
    // Reused by each call, so the header pointer that pcap_next_ex hands out is valid only until
    // the next call on the same handle.
    pcap_pkthdr header{};
    int timeoutMs = 1000;
    std::mutex mutex;
    std::condition_variable woken;
    bool breakRequested = false;
};

extern "C" {

// The file is opened here only to check its header and is then closed; each pcap_open_live reopens
// it from the start. On -1 the previous choice and counters stay unchanged.
int replaypcap_use_file(const char *path)
{
    if (!FileFrames::open(path))
        return -1;
    Choice chosen;
    chosen.path = path;
    choose(std::move(chosen));
    return 0;
}

// Never fails; with frames set to 0, each capture is exhausted on its first read.
void replaypcap_use_generator(unsigned conversations, unsigned long long frames, unsigned seed,
                              unsigned ipv6_percent)
{
    Choice chosen;
    chosen.generated.conversations = conversations;
    chosen.generated.seed = seed;
    chosen.generated.ipv6Percent = ipv6_percent;
    chosen.frames = frames;
    choose(std::move(chosen));
}

unsigned long long replaypcap_frames_served(void)
{
    return framesServed;
}

unsigned long long replaypcap_bytes_served(void)
{
    return bytesServed;
}

int replaypcap_exhausted(void)
{
    return exhausted ? 1 : 0;
}

// A one-entry list whose next pointer is null from calloc; the error buffer is never written.
int pcap_findalldevs(pcap_if_t **devices, char *)
{
    auto *device = static_cast<pcap_if_t *>(std::calloc(1, sizeof(pcap_if_t)));
    device->name = strdup("replay0");
    device->description = strdup("Replayed frames");
    *devices = device;
    return 0;
}

void pcap_freealldevs(pcap_if_t *devices)
{
    while (devices) {
        pcap_if_t *next = devices->next;
        std::free(devices->name);
        std::free(devices->description);
        std::free(devices);
        devices = next;
    }
}

// Device, snapshot length and promiscuous flag are ignored; the time-out only bounds the idle
// waits after the frames run out.
pcap_t *pcap_open_live(const char *, int, int, int timeoutMs, char *errorBuffer)
{
    std::unique_ptr<FrameSource> source = openChosenSource();
    if (!source) {
        std::snprintf(errorBuffer, PCAP_ERRBUF_SIZE, "replay: the chosen capture file cannot be read");
        return nullptr;
    }
    auto *handle = new pcap;
    handle->source = std::move(source);
    handle->timeoutMs = timeoutMs;
    return handle;
}

int pcap_next_ex(pcap_t *handle, pcap_pkthdr **header, const u_char **data)
{
    const uint8_t *bytes = nullptr;
    if (handle->source && handle->source->next(handle->frame, bytes)) {
        const FrameGenerator::Frame &frame = handle->frame;
        handle->header.ts.tv_sec = static_cast<time_t>(frame.microseconds / 1000000);
        handle->header.ts.tv_usec = static_cast<suseconds_t>(frame.microseconds % 1000000);
        handle->header.caplen = frame.capturedLength;
        handle->header.len = frame.length;
        *header = &handle->header;
        *data = bytes;
        framesServed.fetch_add(1, std::memory_order_relaxed);
        // Adds the wire length, not the captured length.
        bytesServed.fetch_add(frame.length, std::memory_order_relaxed);
        return 1;
    }
    // Only the first call after the end drops the source and sets exhausted; later calls go
    // straight to the wait.
    if (handle->source) {
        handle->source.reset();
        exhausted = true;
    }
    std::unique_lock<std::mutex> lock(handle->mutex);
    // The predicate is checked first, so a break requested earlier returns at once, including one
    // requested while frames still remained.
    handle->woken.wait_for(lock, std::chrono::milliseconds(handle->timeoutMs),
                           [handle] { return handle->breakRequested; });
    const bool broken = handle->breakRequested;
    // The request is consumed, so the next call waits again; the return is -2 (PCAP_ERROR_BREAK)
    // after a break and 0 after a time-out.
    handle->breakRequested = false;
    return broken ? -2 : 0;
}

int pcap_sendpacket(pcap_t *, const u_char *, int)
{
    // Sending is refused every time.
    return -1;
}

void pcap_breakloop(pcap_t *handle)
{
    // Setting the flag under the handle's mutex keeps it from landing between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->breakRequested = true;
    handle->woken.notify_all();
}

void pcap_close(pcap_t *handle)
{
    delete handle;
}

} // extern "C"
