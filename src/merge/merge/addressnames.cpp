/*
 * Keeps host names keyed by address family and bytes. Each time a label is asked for, the id's
 * address is read back from the AddressTable and looked up.
 */
#include "merge/addressnames.h"

#include "conversations/tabletext.h"

#include <cstring>

AddressNames::AddressNames(const AddressTable& addresses) : addresses(addresses) { }

void AddressNames::name(const IpAddress& address, const std::string& text)
{
    // A text equal to the address's own printed form would only show the address again, so it is
    // not stored.
    if (text.empty() || text == addressText(address.family, address.bytes.data()))
        return;
    // emplace leaves an existing entry untouched, so the first name an address gets stays.
    names.emplace(address, text);
}

void AddressNames::setShown(bool shown)
{
    namesShown = shown;
}

bool AddressNames::shown() const
{
    return namesShown;
}

std::string AddressNames::label(AddressId id) const
{
    const std::string* found = find(id);
    return found ? *found : std::string();
}

const std::string* AddressNames::find(AddressId id) const
{
    // Hidden names, or none stored, skip rebuilding the address.
    if (!namesShown || names.empty())
        return nullptr;
    IpAddress address;
    address.family = addresses.family(id);
    std::memcpy(address.bytes.data(), addresses.bytes(id), AddressTable::length(address.family));
    const auto found = names.find(address);
    return found == names.end() ? nullptr : &found->second;
}
