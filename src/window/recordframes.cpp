/*
 * Turns records into frame records with interned address ids, and answers label look-ups for those
 * ids from names stored by address.
 */
#include "window/recordframes.h"

#include "conversations/tabletext.h"

#include <cstring>

RecordFrames::RecordFrames(AddressTable& addresses) : addresses(addresses) { }

FrameRecord RecordFrames::frameOf(const NetworkInformation& record)
{
    // Both ends are interned first, and their ids go into the frame record.
    const AddressId source = addresses.intern(record.source.family, record.source.bytes.data());
    const AddressId destination = addresses.intern(record.destination.family, record.destination.bytes.data());
    return record.frameRecord(source, destination);
}

// An address that settled as itself has no name.
void RecordFrames::nameAddress(const IpAddress& address, const std::string& text)
{
    // emplace keeps the first name stored for an address; a later one is ignored.
    if (text != addressText(address.family, address.bytes.data()))
        names.emplace(address, text);
}

void RecordFrames::setShowNames(bool show)
{
    showNames = show;
}

std::string RecordFrames::label(AddressId id) const
{
    // Empty when names are off or none exist, skipping the rebuild of the address.
    if (!showNames || names.empty())
        return {};
    IpAddress address;
    address.family = addresses.family(id);
    // Rebuilds the address from the id, since names is keyed by address.
    std::memcpy(address.bytes.data(), addresses.bytes(id), AddressTable::length(address.family));
    const auto found = names.find(address);
    return found == names.end() ? std::string() : found->second;
}
