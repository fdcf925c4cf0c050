#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Texts kept once each and known by number: the conversation table's
// protocols, addresses and message names. A table of a million address pairs
// holds as many addresses, so each costs its characters and some 30 bytes
// here, rather than a string object, a hash node and a copy per use.
class TextPool
{
public:
    TextPool();

    // The text's number; a new text gets the next one.
    int intern(std::string_view text);
    // The number of a text kept already; -1 for one never interned.
    int find(std::string_view text) const;
    std::string_view text(int id) const;
    // The same characters, followed by a NUL.
    const char *c_str(int id) const;
    int size() const;
    // Forgets every text and gives its memory back.
    void clear();

private:
    struct Entry
    {
        std::size_t offset;
        std::uint32_t length;
        std::uint32_t hash;
    };

    static std::uint32_t hashOf(std::string_view text);
    // The slot holding the text, or the empty slot where it would go.
    std::size_t slotOf(std::string_view text, std::uint32_t hash) const;
    void growBuckets();

    std::string characters;    // every text, each followed by a NUL
    std::vector<Entry> entries; // by number
    std::vector<int> buckets;  // numbers by hash, linear probing; -1 is empty
};
