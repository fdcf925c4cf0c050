#pragma once

#include "conversations/hugepages.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// A sequence kept in blocks of a fixed number of elements: growing never
// moves what it holds, so a table of a million rows never stops for a copy
// of them all, nor needs twice its memory for it; at most one block stands
// partly unused. A block fills one huge page.
template <typename T, std::size_t BlockSize = std::max<std::size_t>(1, hugepages::pageBytes / sizeof(T))>
class ChunkedVector
{
public:
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    T &operator[](std::size_t index) { return blocks[index / BlockSize][index % BlockSize]; }
    const T &operator[](std::size_t index) const { return blocks[index / BlockSize][index % BlockSize]; }
    T &back() { return (*this)[count - 1]; }

    template <typename... Arguments>
    T &emplace_back(Arguments &&...arguments)
    {
        if (count % BlockSize == 0) {
            blocks.emplace_back();
            blocks.back().reserve(BlockSize);
        }
        ++count;
        return blocks.back().emplace_back(std::forward<Arguments>(arguments)...);
    }

    // Drops every element and gives the memory back.
    void clear()
    {
        decltype(blocks)().swap(blocks);
        count = 0;
    }

private:
    std::vector<std::vector<T, HugePageAllocator<T>>> blocks; // each holds BlockSize elements once full, and never grows past
    std::size_t count = 0;
};
