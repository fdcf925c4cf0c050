#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A sequence kept in blocks of a fixed number of elements: growing never
// moves what it holds, so a table of a million rows never needs twice its
// memory for the moment of a copy, and at most one block stands unused.
template <typename T, std::size_t BlockSize = 4096>
class ChunkedVector
{
public:
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    T &operator[](std::size_t index) { return blocks[index / BlockSize][index % BlockSize]; }
    const T &operator[](std::size_t index) const { return blocks[index / BlockSize][index % BlockSize]; }
    T &back() { return (*this)[count - 1]; }

    // A default-made element at the end.
    T &emplace_back()
    {
        if (count % BlockSize == 0)
            blocks.push_back(std::make_unique<T[]>(BlockSize));
        return (*this)[count++];
    }

    // Drops every element and gives the memory back.
    void clear()
    {
        std::vector<std::unique_ptr<T[]>>().swap(blocks);
        count = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks;
    std::size_t count = 0;
};
