#pragma once

#include "engine/pcapngstatistics.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

// A stdio stream over a pipe, a FIFO or standard input whose reads can be
// ended from another thread: the capture library reads it with fread, which
// would otherwise block for as long as the writer is silent, or has not even
// opened its end yet.
class InterruptibleStream
{
public:
    // Takes the descriptor over. A FIFO without a writer is waited for, not
    // read as empty: open it with O_NONBLOCK and hand it over as it is.
    explicit InterruptibleStream(int fd);
    // A stream whose writer ends it when asked: endByWriter() makes the
    // reading thread call askWriterToEnd once, then read on until the writer
    // closes, for at most budgetMs.
    InterruptibleStream(int fd, std::function<void()> askWriterToEnd, int budgetMs);
    ~InterruptibleStream();

    InterruptibleStream(const InterruptibleStream &) = delete;
    InterruptibleStream &operator=(const InterruptibleStream &) = delete;

    // The stream to hand the library, which closes it; null when it cannot be
    // made (errno says why). The descriptor is closed with it, the wake-up
    // only with this object, so interrupt() stays safe until it is gone.
    FILE *takeFile();
    // Any thread: the read waiting now, and every later one, ends as the end
    // of the stream.
    void interrupt();
    // Any thread: for a stream whose writer ends it, the way to stop it;
    // otherwise the same as interrupt().
    void endByWriter();
    bool endsByWriter() const { return bool(askWriterToEnd); }
    // Whether a stop came, by either way.
    bool wasInterrupted() const;
    // Of the bytes read so far; on the thread that reads.
    PcapngStatistics::Totals statistics() const;

private:
    static ssize_t readCallback(void *cookie, char *buffer, size_t size);
    static int closeCallback(void *cookie);
    ssize_t read(char *buffer, size_t size);
    bool waitForData();
    void askWriterOnce();
    int msUntilDeadline() const;
    void wake();
    void clearWake();

    int sourceFd;
    int wakeFd;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> endRequested{false};
    const std::function<void()> askWriterToEnd;
    const int budgetMs = 0;
    int64_t deadlineMs = -1; // the reading thread's: -1 until the writer was asked
    PcapngStatistics statisticsBlocks;
};
