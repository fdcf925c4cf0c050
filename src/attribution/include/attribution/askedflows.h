#pragma once

#include "attribution/flowkey.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Which flows a capture asked about lately, in fixed memory and constant
// time per frame whatever the traffic: a direct-mapped table of flow-key
// hashes. A flow whose slot another flow took since is taken for new again,
// which costs a duplicate request (the attributor knows it), never a lost one.
class AskedFlows
{
public:
    // Rounded up to a power of two.
    explicit AskedFlows(std::size_t slotCount = 8192);

    // True for a flow not asked about lately, which now counts as asked.
    // Either direction of a flow between two local ends is the same flow.
    bool firstSight(const FlowKey &key);

private:
    std::vector<uint64_t> hashes; // 0: an empty slot
    std::size_t mask;
};
