/*
 * Keeps each distinct text once, in a single character buffer, and maps it to a dense number that
 * also indexes the entry list. Lookups go through an open-addressed table of numbers, probed
 * linearly from the text's hash. The table size stays a power of two, so a mask replaces the
 * modulo. intern adds a text and doubles the table once it is more than half full, which keeps an
 * empty slot for every probe to stop at.
 */
#include "window/textpool.h"

#include <functional>

namespace {

// A power of two, which the masks in slotOf and growBuckets need.
constexpr std::size_t initialBuckets = 64;

} // namespace

TextPool::TextPool() : buckets(initialBuckets, -1) { }

int TextPool::intern(std::string_view text)
{
    const std::uint32_t hash = hashOf(text);
    // The slot is found before the text is stored: an empty slot is where the new number goes.
    std::size_t slot = slotOf(text, hash);
    if (buckets[slot] >= 0)
        return buckets[slot];
    const int id = size();
    // The hash is kept so that growBuckets can rehash without reading the characters again, and so
    // that slotOf can reject most other entries before comparing characters.
    entries.push_back({characters.size(), static_cast<std::uint32_t>(text.size()), hash});
    characters.append(text);
    // The NUL after each text is what lets c_str return a pointer into the shared buffer.
    characters.push_back('\0');
    buckets[slot] = id;
    // At most half full, so that a miss ends soon.
    if (entries.size() * 2 > buckets.size())
        growBuckets();
    return id;
}

int TextPool::find(std::string_view text) const
{
    // An empty slot holds -1, so a text never interned yields -1 with no separate check.
    return buckets[slotOf(text, hashOf(text))];
}

std::string_view TextPool::text(int id) const
{
    const Entry &entry = entries[static_cast<std::size_t>(id)];
    return std::string_view(characters.data() + entry.offset, entry.length);
}

const char *TextPool::c_str(int id) const
{
    return characters.data() + entries[static_cast<std::size_t>(id)].offset;
}

int TextPool::size() const
{
    return static_cast<int>(entries.size());
}

void TextPool::clear()
{
    // Swapping with fresh objects frees the capacity, which clear() on a string or vector would
    // keep. The table returns to 64 empty buckets, so the masks stay valid.
    std::string().swap(characters);
    std::vector<Entry>().swap(entries);
    std::vector<int>(initialBuckets, -1).swap(buckets);
}

std::uint32_t TextPool::hashOf(std::string_view text)
{
    // The library's hash is cut to 32 bits to match Entry::hash.
    return static_cast<std::uint32_t>(std::hash<std::string_view>()(text));
}

std::size_t TextPool::slotOf(std::string_view text, std::uint32_t hash) const
{
    const std::size_t mask = buckets.size() - 1;
    // This ends because growBuckets keeps at least half the slots empty.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const int id = buckets[slot];
        if (id < 0)
            return slot;
        const Entry &entry = entries[static_cast<std::size_t>(id)];
        // The cheap hash comparison comes first. The characters are compared only when the hashes
        // are equal.
        if (entry.hash == hash && this->text(id) == text)
            return slot;
    }
}

void TextPool::growBuckets()
{
    std::vector<int> grown(buckets.size() * 2, -1);
    const std::size_t mask = grown.size() - 1;
    for (int id = 0; id < size(); ++id) {
        // Numbers are reinserted in order, so each text is known to be distinct and needs no
        // comparison, only a free slot.
        std::size_t slot = entries[static_cast<std::size_t>(id)].hash & mask;
        while (grown[slot] >= 0)
            slot = (slot + 1) & mask;
        grown[slot] = id;
    }
    buckets.swap(grown);
}
