#include "engine/interruptiblestream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

InterruptibleStream::InterruptibleStream(int fd)
    : sourceFd(fd), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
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
    const uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
        // The counter is full, so a wake-up is pending already.
    }
}

bool InterruptibleStream::wasInterrupted() const
{
    return interrupted;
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
// as hung up, so this waits for the first writer too.
bool InterruptibleStream::waitForData()
{
    pollfd descriptors[2] = {{sourceFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (!interrupted) {
        const int ready = poll(descriptors, 2, -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && descriptors[0].revents != 0)
            return !interrupted;
    }
    return false;
}
