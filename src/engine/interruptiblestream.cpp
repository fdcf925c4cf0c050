#include "engine/interruptiblestream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

int64_t steadyMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

InterruptibleStream::InterruptibleStream(int fd) : InterruptibleStream(fd, {}, 0) { }

InterruptibleStream::InterruptibleStream(int fd, std::function<void()> askWriterToEnd, int budgetMs)
    : sourceFd(fd), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), askWriterToEnd(std::move(askWriterToEnd)),
      budgetMs(budgetMs)
{
}

InterruptibleStream::~InterruptibleStream()
{
    if (sourceFd >= 0)
        close(sourceFd);
    if (wakeFd >= 0)
        close(wakeFd);
}

FILE *InterruptibleStream::takeFile()
{
    if (wakeFd < 0 || sourceFd < 0)
        return nullptr;
    cookie_io_functions_t functions{};
    functions.read = &InterruptibleStream::readCallback;
    functions.close = &InterruptibleStream::closeCallback;
    return fopencookie(this, "rb", functions);
}

void InterruptibleStream::interrupt()
{
    interrupted = true;
    wake();
}

void InterruptibleStream::endByWriter()
{
    if (!endsByWriter()) {
        interrupt();
        return;
    }
    endRequested = true;
    wake();
}

bool InterruptibleStream::wasInterrupted() const
{
    return interrupted || endRequested;
}

void InterruptibleStream::wake()
{
    const uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending already.
    }
}

void InterruptibleStream::clearWake()
{
    uint64_t count = 0;
    if (::read(wakeFd, &count, sizeof count) < 0) {
        // Nothing was pending.
    }
}

PcapngStatistics::Totals InterruptibleStream::statistics() const
{
    return statisticsBlocks.latest();
}

ssize_t InterruptibleStream::readCallback(void *cookie, char *buffer, size_t size)
{
    return static_cast<InterruptibleStream *>(cookie)->read(buffer, size);
}

int InterruptibleStream::closeCallback(void *cookie)
{
    auto *stream = static_cast<InterruptibleStream *>(cookie);
    const int result = stream->sourceFd >= 0 ? close(stream->sourceFd) : 0;
    stream->sourceFd = -1;
    return result;
}

// 0 is the end of the stream: the writer closed it, or a stop came.
ssize_t InterruptibleStream::read(char *buffer, size_t size)
{
    for (;;) {
        if (!waitForData())
            return 0;
        const ssize_t got = ::read(sourceFd, buffer, size);
        if (got > 0)
            statisticsBlocks.scan(reinterpret_cast<const uint8_t *>(buffer), size_t(got));
        if (got >= 0 || (errno != EAGAIN && errno != EINTR))
            return got;
    }
}

// A FIFO opened without waiting that never had a writer polls as quiet, not
// as hung up, so this waits for the first writer too. A writer asked to end
// the stream is read until it closes it or its time is up.
bool InterruptibleStream::waitForData()
{
    pollfd descriptors[2] = {{sourceFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!interrupted) {
        if (endRequested)
            askWriterOnce();
        const int ready = poll(descriptors, 2, msUntilDeadline());
        if (ready < 0 && errno != EINTR)
            return false;
        // A writer that floods the stream would keep it readable for ever.
        if (msUntilDeadline() == 0)
            interrupted = true;
        if (ready > 0 && descriptors[0].revents != 0)
            return !interrupted;
        if (ready > 0 && descriptors[1].revents != 0)
            clearWake();
    }
    return false;
}

// On the reading thread, so that the writer is asked by whoever owns it.
void InterruptibleStream::askWriterOnce()
{
    if (deadlineMs >= 0)
        return;
    deadlineMs = steadyMilliseconds() + budgetMs;
    askWriterToEnd();
}

// -1: no deadline.
int InterruptibleStream::msUntilDeadline() const
{
    if (deadlineMs < 0)
        return -1;
    return int(std::max<int64_t>(0, deadlineMs - steadyMilliseconds()));
}
