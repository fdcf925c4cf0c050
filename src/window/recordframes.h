#pragma once

#include "conversations/addresstable.h"
#include "conversations/framerecord.h"
#include "conversations/ipaddress.h"
#include "records/records.h"
#include "views/addresslabels.h"

#include <string>
#include <unordered_map>

// Turns the worker's records into the FrameRecords the Flows and Hosts tables
// merge, interning their addresses, and keeps the host names the worker hands
// out as labels of those addresses. Names are kept by address, not by id, so
// that they outlive a Clear of the tables, as the worker hands each out once.
class RecordFrames : public AddressLabels
{
public:
    explicit RecordFrames(AddressTable& addresses);

    FrameRecord frameOf(const NetworkInformation& record);
    void nameAddress(const IpAddress& address, const std::string& text);
    // Off: every address is shown as itself.
    void setShowNames(bool show);
    std::string label(AddressId address) const override;

private:
    struct AddressHash
    {
        size_t operator()(const IpAddress& address) const { return size_t(indexHash(address)); }
    };

    AddressTable& addresses;
    std::unordered_map<IpAddress, std::string, AddressHash> names;
    bool showNames = true;
};
