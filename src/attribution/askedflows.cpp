/*
 * Remembers, in a fixed power-of-two table of hashes, which flows were already seen. Each hash
 * overwrites its slot, so after a collision a flow can be reported as new again.
 */
#include "attribution/askedflows.h"

namespace {

std::size_t powerOfTwoAtLeast(std::size_t count)
{
    std::size_t size = 1;
    // Rounds up, for example 1000 to 1024, and 0 to 1, so the mask works.
    while (size < count)
        size <<= 1;
    return size;
}

} // namespace

AskedFlows::AskedFlows(std::size_t slotCount) : hashes(powerOfTwoAtLeast(slotCount), 0), mask(hashes.size() - 1) { }

bool AskedFlows::firstSight(const FlowKey &key)
{
    // Never 0, which marks an empty slot.
    const uint64_t hash = uint64_t(FlowKeyHash()(canonicalFlowKey(key))) | 1;
    uint64_t &slot = hashes[std::size_t(hash >> 1) & mask];
    if (slot == hash)
        return false;
    slot = hash;
    return true;
}
