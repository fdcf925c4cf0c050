#pragma once

#include <cstddef>
#include <memory>

// The tables are read at random places, a frame at a time: a port scan or a
// spray touches a different row and index slot with nearly every frame. On
// 4 KB pages each of those reads also misses the TLB, and each new page of a
// growing table is a fault of its own. Blocks of half a huge page or more are
// therefore mapped whole huge pages at a time, aligned, and the kernel is
// asked to back them with huge pages (honoured where transparent huge pages
// are "always" or "madvise", Debian's default; elsewhere they are plain pages).
namespace hugepages {

constexpr std::size_t pageBytes = std::size_t(2) << 20;
constexpr std::size_t smallestMapped = pageBytes / 2;

// Throws std::bad_alloc when the memory cannot be mapped.
void* map(std::size_t bytes);
void unmap(void* start, std::size_t bytes);

// What is mapped now, and the most since the peak was last restarted: the
// benchmarks count it beside the heap.
std::size_t bytesMapped();
std::size_t bytesMappedAtPeak();
void restartPeak();

} // namespace hugepages

// For std::vector and the like: small blocks come from the ordinary heap.
template <typename T>
struct HugePageAllocator
{
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (!mapped(count))
            return std::allocator<T>().allocate(count);
        return static_cast<T*>(hugepages::map(count * sizeof(T)));
    }

    void deallocate(T* start, std::size_t count) noexcept
    {
        if (!mapped(count))
            std::allocator<T>().deallocate(start, count);
        else
            hugepages::unmap(start, count * sizeof(T));
    }

    static bool mapped(std::size_t count) { return count * sizeof(T) >= hugepages::smallestMapped; }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept
    {
        return false;
    }
};
