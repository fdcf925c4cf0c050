#include "conversations/tabletext.h"

#include "conversations/icmpmessages.h"

namespace {

void appendIpv4(const uint8_t* octets, std::string& text)
{
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(octets[i]);
    }
}

void appendHexGroup(unsigned group, std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = group >> shift & 0x0f;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
}

struct ZeroRun
{
    int start = -1;
    int length = 1; // runs of one group are not shortened
};

ZeroRun longestZeroRun(const unsigned (&groups)[8])
{
    ZeroRun longest;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > longest.length)
            longest = {i, end - i};
        i = end == i ? i + 1 : end;
    }
    return longest;
}

std::string ipv6Text(const uint8_t* octets)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = unsigned(octets[2 * i]) << 8 | octets[2 * i + 1];
    const ZeroRun run = longestZeroRun(groups);
    const bool ipv4Tail = run.start == 0 && (run.length == 6 || (run.length == 5 && groups[5] == 0xffff));
    const int hexGroups = ipv4Tail ? 6 : 8;
    std::string text;
    for (int i = 0; i < hexGroups; ++i) {
        if (i == run.start) {
            text += "::";
            i += run.length - 1;
            continue;
        }
        if (i > 0 && text.back() != ':')
            text += ':';
        appendHexGroup(groups[i], text);
    }
    if (ipv4Tail) {
        if (text.back() != ':')
            text += ':';
        appendIpv4(octets + 12, text);
    }
    return text;
}

// The cell's values while the text is at most limit characters long, and
// the one value that takes it past the limit.
std::string cellTextUpTo(const ValueList& cell, ConversationTable::CellKind kind, size_t limit)
{
    using CellKind = ConversationTable::CellKind;
    std::string text;
    for (uint16_t value : cell) {
        if (text.size() > limit)
            break;
        if (!text.empty())
            text += ',';
        if (kind == CellKind::Ports)
            text += std::to_string(value);
        else
            text += icmpMessageName(kind == CellKind::IcmpMessages ? IcmpVersion::V4 : IcmpVersion::V6, value);
    }
    return text;
}

// Written by hand: the tables write two of these a row, and printf-style
// formatting cost more than the rest of a printed row.
void appendTwoDigits(std::string& text, int value)
{
    text.push_back(char('0' + value / 10));
    text.push_back(char('0' + value % 10));
}

void appendMinutesAndSeconds(std::string& text, int64_t seconds)
{
    text.push_back(':');
    appendTwoDigits(text, int(seconds / 60 % 60));
    text.push_back(':');
    appendTwoDigits(text, int(seconds % 60));
}

} // namespace

std::string addressText(const AddressTable& addresses, AddressId id)
{
    return addressText(addresses.family(id), addresses.bytes(id));
}

std::string addressText(AddressFamily family, const uint8_t* bytes)
{
    if (family == AddressFamily::Ipv6)
        return ipv6Text(bytes);
    std::string text;
    appendIpv4(bytes, text);
    return text;
}

std::string protocolName(uint16_t protocol, AddressFamily family)
{
    switch (protocol) {
    case protocolArp: return "ARP";
    case protocolTcp: return "TCP";
    case protocolUdp: return "UDP";
    default: break;
    }
    switch (ConversationTable::cellKindOf(protocol, family)) {
    case ConversationTable::CellKind::IcmpMessages: return "ICMP";
    case ConversationTable::CellKind::Icmpv6Messages: return "ICMPv6";
    default: return std::to_string(protocol);
    }
}

std::string cellText(const ValueList& cell, ConversationTable::CellKind kind)
{
    return cellTextUpTo(cell, kind, std::string::npos);
}

std::string shownCellText(const ValueList& cell, ConversationTable::CellKind kind)
{
    constexpr size_t shownLength = 200;
    std::string text = cellTextUpTo(cell, kind, shownLength);
    if (text.size() <= shownLength)
        return text;
    const size_t comma = text.rfind(',', shownLength);
    text.resize(comma == std::string::npos ? shownLength : comma + 1);
    return text + "\u2026";
}

std::string clockText(int secondOfDay)
{
    std::string text;
    appendTwoDigits(text, secondOfDay / 3600);
    appendMinutesAndSeconds(text, secondOfDay);
    return text;
}

std::string durationText(int64_t durationUs)
{
    const int64_t seconds = durationUs / 1000000;
    std::string text = std::to_string(seconds / 3600);
    appendMinutesAndSeconds(text, seconds);
    return text;
}
