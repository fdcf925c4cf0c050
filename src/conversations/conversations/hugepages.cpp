#include "conversations/hugepages.h"

#include <atomic>
#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace hugepages {
namespace {

std::size_t wholePages(std::size_t bytes)
{
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

std::atomic<std::size_t> mappedNow{0};
std::atomic<std::size_t> mappedPeak{0};

void noteMapped(std::size_t length)
{
    const std::size_t now = mappedNow += length;
    std::size_t peak = mappedPeak.load();
    while (now > peak && !mappedPeak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

// A mapping is aligned by asking for one huge page more and giving back the
// ends, so that every huge page of it can be a huge page.
void* map(std::size_t bytes)
{
    const std::size_t length = wholePages(bytes);
    void* mapped = mmap(nullptr, length + pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (raw + pageBytes - 1) / pageBytes * pageBytes;
    const std::size_t head = start - raw;
    if (head > 0)
        munmap(mapped, head);
    munmap(reinterpret_cast<void*>(start + length), pageBytes - head);
    // Only advice: without huge pages the memory works as well, on small pages.
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    noteMapped(length);
    return reinterpret_cast<void*>(start);
}

void unmap(void* start, std::size_t bytes)
{
    munmap(start, wholePages(bytes));
    mappedNow -= wholePages(bytes);
}

std::size_t bytesMapped()
{
    return mappedNow.load();
}

std::size_t bytesMappedAtPeak()
{
    return mappedPeak.load();
}

void restartPeak()
{
    mappedPeak = mappedNow.load();
}

} // namespace hugepages
