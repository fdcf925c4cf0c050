/*
 * Keeps the first text settled for each address, keyed by its parsed bytes; texts that parse as no
 * address are kept apart under their own text. Parsing happens before the mutex is taken, so the
 * lock covers only the map work.
 */
#include "resolver/settlednames.h"

#include <arpa/inet.h>

bool SettledNames::settle(const std::string &address, const std::string &text)
{
    IpAddress key;
    const bool isAddress = parse(address, key);
    std::lock_guard<std::mutex> guard(mutex);
    // emplace leaves an existing entry alone, so a second settle of the same address returns false
    // and the first text stays.
    return isAddress ? texts.emplace(key, text).second : notAddresses.emplace(address, text).second;
}

bool SettledNames::find(const std::string &address, std::string &text) const
{
    IpAddress key;
    const bool isAddress = parse(address, key);
    std::lock_guard<std::mutex> guard(mutex);
    const auto other = notAddresses.find(address);
    const std::string *found = isAddress ? findLocked(key) : other == notAddresses.end() ? nullptr : &other->second;
    if (found)
        text = *found;
    return found != nullptr;
}

void SettledNames::clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    texts.clear();
    notAddresses.clear();
}

std::unique_lock<std::mutex> SettledNames::lock() const
{
    return std::unique_lock<std::mutex>(mutex);
}

const std::string *SettledNames::findLocked(const IpAddress &address) const
{
    const auto found = texts.find(address);
    return found == texts.end() ? nullptr : &found->second;
}

bool SettledNames::parse(const std::string &text, IpAddress &address)
{
    // The IPv4 try starts from a default IpAddress; only the IPv6 branch sets the family.
    address = IpAddress();
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        return true;
    address.family = AddressFamily::Ipv6;
    return inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1;
}
