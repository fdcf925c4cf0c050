#pragma once

#include "conversations/addresstable.h"
#include "conversations/framerecord.h"
#include "records/records.h"
#include "views/addresslabels.h"

#include <string>
#include <unordered_map>
#include <vector>

// For as long as the worker hands records of texts: turns each into the
// FrameRecord the Flows and Hosts tables merge, and nothing else does. Goes
// once records carry addresses and times as numbers.
//
// With host names on, a record carries a name where its address was, and the
// address is not known here: each name stands for one address of its own,
// taken from the IPv6 discard prefix 100::/64 in order of first appearance,
// and labelled with the name.
class RecordFrames : public AddressLabels
{
public:
    explicit RecordFrames(AddressTable& addresses);

    // A record without its own time is dated by nowUs.
    FrameRecord frameOf(const NetworkInformation& record, int64_t nowUs);
    std::string label(AddressId address) const override;
    // Forgets the names; the address table is its owner's to clear.
    void clear();

private:
    AddressId addressOf(const std::string& text);
    AddressId addressOfName(const std::string& name);
    static uint16_t protocolOf(const std::string& text);

    AddressTable& addresses;
    std::unordered_map<std::string, AddressId> nameAddresses;
    std::vector<std::string> names; // by address id; empty for real addresses
};
