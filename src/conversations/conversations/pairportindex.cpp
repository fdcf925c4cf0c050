#include "conversations/pairportindex.h"

PairPortIndex::Entry& PairPortIndex::insert(Place& place, uint32_t pair, uint16_t port, Entry value)
{
    if (!place.ownTable()) {
        const size_t before = shared.size();
        Entry& entry = shared.insert(sharedKey(pair, port), value);
        if (shared.size() == before)
            return entry;
        if (++place.bits < ownTableAfter)
            return entry;
        moveToOwnTable(place, pair);
    }
    Entry& entry = ownTables[place.ownTableNumber()][port];
    if (entry == absent)
        entry = value;
    return entry;
}

// Asking for every port costs a fixed 65,536 look-ups, once per pair, after
// at least ownTableAfter ports were listed. The shared slots stay behind,
// unread.
void PairPortIndex::moveToOwnTable(Place& place, uint32_t pair)
{
    const auto number = static_cast<uint32_t>(ownTables.size());
    OwnTable& own = ownTables.emplace_back();
    for (uint32_t port = 0; port < own.size(); ++port)
        own[port] = shared.find(sharedKey(pair, static_cast<uint16_t>(port)));
    place.bits = Place::ownBit | number;
}

void PairPortIndex::clear()
{
    shared.clear();
    ownTables.clear();
}
