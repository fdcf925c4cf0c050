/*
 * Maps ICMP and ICMPv6 message types to the codes and names a port cell shows, by a linear search
 * of one small type-to-name table per version: a named type keeps its number as its code, and
 * every other type folds into otherIcmpMessage, shown as "Other".
 */
#include "conversations/icmpmessages.h"

#include <algorithm>
#include <iterator>

namespace {

struct Message
{
    uint8_t type;
    const char* name;
};

const Message icmpMessages[] = {
    {0, "Echo Reply"},          {3, "Destination Unreachable"}, {4, "Source Quench"},
    {5, "Redirect Message"},    {8, "Echo Request"},            {9, "Router Advertisement"},
    {10, "Router Solicitation"}, {11, "Time Exceeded"},          {12, "Parameter Problem"},
    {13, "Timestamp"},          {14, "Timestamp Reply"},        {15, "Information Request"},
    {16, "Information Reply"},  {17, "Address Mask Request"},   {18, "Address Mask Reply"},
    {30, "Traceroute"},
};

const Message icmpv6Messages[] = {
    {1, "Destination Unreachable"},     {2, "Packet Too Big"},
    {3, "Time Exceeded"},               {4, "Parameter Problem"},
    {128, "Echo Request"},              {129, "Echo Reply"},
    {130, "Multicast Listener Query"},  {131, "Multicast Listener Report"},
    {132, "Multicast Listener Done"},   {133, "Router Solicitation"},
    {134, "Router Advertisement"},      {135, "Neighbor Solicitation"},
    {136, "Neighbor Advertisement"},    {137, "Redirect"},
    {143, "MLDv2 Report"},
};

const char* const otherName = "Other";

template <typename Match>
const Message* findMessage(IcmpVersion version, Match match)
{
    const Message* first = version == IcmpVersion::V4 ? std::begin(icmpMessages) : std::begin(icmpv6Messages);
    const Message* last = version == IcmpVersion::V4 ? std::end(icmpMessages) : std::end(icmpv6Messages);
    const Message* found = std::find_if(first, last, match);
    return found == last ? nullptr : found;
}

} // namespace

uint16_t icmpMessageCode(IcmpVersion version, uint8_t type)
{
    // Over IPv4, type 8 is named and stays 8, while type 7 is not and becomes 255, which neither
    // table holds, so it cannot collide with a named type.
    const bool named = findMessage(version, [type](const Message& m) { return m.type == type; });
    return named ? type : otherIcmpMessage;
}

const char* icmpMessageName(IcmpVersion version, uint16_t code)
{
    // Codes above 255 never equal a uint8_t type, and 255 is in no table, so both fall to "Other".
    const Message* message = findMessage(version, [code](const Message& m) { return m.type == code; });
    return message ? message->name : otherName;
}

std::optional<uint16_t> icmpMessageNamed(IcmpVersion version, std::string_view name)
{
    // Checked first because "Other" is in neither table; names match exactly, case included, and
    // per version, so "Echo Reply" gives 0 over IPv4 and 129 over IPv6.
    if (name == otherName)
        return otherIcmpMessage;
    const Message* message = findMessage(version, [name](const Message& m) { return m.name == name; });
    if (!message)
        return std::nullopt;
    return message->type;
}
