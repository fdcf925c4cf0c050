#include "conversations/tabletext.h"

#include "conversations/icmpmessages.h"

#include <charconv>
#include <iterator>
#include <limits>

namespace {

// A text made of many short pieces is put together on the stack and appended
// a buffer at a time: appending each piece to the string cost more than
// making it, on a printed table's every address and port.
class PieceBuffer
{
public:
    explicit PieceBuffer(std::string& text) : text(text) {}
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    ~PieceBuffer() { flush(); }

    void put(char character)
    {
        makeRoom(1);
        bytes[used++] = character;
    }
    void putDecimal(unsigned value)
    {
        makeRoom(std::numeric_limits<unsigned>::digits10 + 1);
        used = size_t(std::to_chars(bytes + used, std::end(bytes), value).ptr - bytes);
    }
    void put(const char* piece)
    {
        flush();
        text += piece;
    }
    // What the text will hold once flushed.
    size_t size() const { return text.size() + used; }

private:
    void makeRoom(size_t wanted)
    {
        if (used + wanted > sizeof bytes)
            flush();
    }
    void flush()
    {
        text.append(bytes, used);
        used = 0;
    }

    std::string& text;
    char bytes[256];
    size_t used = 0;
};

void appendIpv4(const uint8_t* octets, std::string& text)
{
    PieceBuffer buffer(text);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            buffer.put('.');
        buffer.putDecimal(octets[i]);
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

// Every group after the first finds text written by an earlier one, or the
// "::" of a leading run, so the checks on text.back() never read what was
// there before.
void appendIpv6(const uint8_t* octets, std::string& text)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = unsigned(octets[2 * i]) << 8 | octets[2 * i + 1];
    const ZeroRun run = longestZeroRun(groups);
    const bool ipv4Tail = run.start == 0 && (run.length == 6 || (run.length == 5 && groups[5] == 0xffff));
    const int hexGroups = ipv4Tail ? 6 : 8;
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
}

// The cell's values while its text is at most limit characters long, and
// the one value that takes it past the limit.
void appendCellTextUpTo(std::string& text, const ValueList& cell, ConversationTable::CellKind kind, size_t limit)
{
    using CellKind = ConversationTable::CellKind;
    const size_t start = text.size();
    PieceBuffer buffer(text);
    for (uint16_t value : cell) {
        if (buffer.size() - start > limit)
            break;
        if (buffer.size() != start)
            buffer.put(',');
        if (kind == CellKind::Ports)
            buffer.putDecimal(value);
        else
            buffer.put(icmpMessageName(kind == CellKind::IcmpMessages ? IcmpVersion::V4 : IcmpVersion::V6, value));
    }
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

// The text an append form writes into an empty one: the returning forms.
template <typename Append>
std::string wholeText(Append append)
{
    std::string text;
    append(text);
    return text;
}

} // namespace

void appendDecimal(std::string& text, int64_t value)
{
    char digits[20];
    const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
    text.append(digits, static_cast<size_t>(written.ptr - digits));
}

void appendAddressText(std::string& text, const AddressTable& addresses, AddressId id)
{
    appendAddressText(text, addresses.family(id), addresses.bytes(id));
}

void appendAddressText(std::string& text, AddressFamily family, const uint8_t* bytes)
{
    if (family == AddressFamily::Ipv6)
        appendIpv6(bytes, text);
    else
        appendIpv4(bytes, text);
}

std::string addressText(const AddressTable& addresses, AddressId id)
{
    return addressText(addresses.family(id), addresses.bytes(id));
}

std::string addressText(AddressFamily family, const uint8_t* bytes)
{
    return wholeText([&](std::string& text) { appendAddressText(text, family, bytes); });
}

void appendProtocolName(std::string& text, uint16_t protocol, AddressFamily family)
{
    switch (protocol) {
    case protocolArp: text += "ARP"; return;
    case protocolTcp: text += "TCP"; return;
    case protocolUdp: text += "UDP"; return;
    default: break;
    }
    switch (ConversationTable::cellKindOf(protocol, family)) {
    case ConversationTable::CellKind::IcmpMessages: text += "ICMP"; return;
    case ConversationTable::CellKind::Icmpv6Messages: text += "ICMPv6"; return;
    default: appendDecimal(text, protocol); return;
    }
}

std::string protocolName(uint16_t protocol, AddressFamily family)
{
    return wholeText([&](std::string& text) { appendProtocolName(text, protocol, family); });
}

void appendCellText(std::string& text, const ValueList& cell, ConversationTable::CellKind kind)
{
    appendCellTextUpTo(text, cell, kind, std::string::npos);
}

std::string cellText(const ValueList& cell, ConversationTable::CellKind kind)
{
    return wholeText([&](std::string& text) { appendCellText(text, cell, kind); });
}

std::string shownCellText(const ValueList& cell, ConversationTable::CellKind kind)
{
    constexpr size_t shownLength = 200;
    std::string text;
    appendCellTextUpTo(text, cell, kind, shownLength);
    if (text.size() <= shownLength)
        return text;
    const size_t comma = text.rfind(',', shownLength);
    text.resize(comma == std::string::npos ? shownLength : comma + 1);
    return text + "\u2026";
}

void appendClockText(std::string& text, int secondOfDay)
{
    appendTwoDigits(text, secondOfDay / 3600);
    appendMinutesAndSeconds(text, secondOfDay);
}

std::string clockText(int secondOfDay)
{
    return wholeText([&](std::string& text) { appendClockText(text, secondOfDay); });
}

void appendDurationText(std::string& text, int64_t durationUs)
{
    const int64_t seconds = durationUs / 1000000;
    appendDecimal(text, seconds / 3600);
    appendMinutesAndSeconds(text, seconds);
}

std::string durationText(int64_t durationUs)
{
    return wholeText([&](std::string& text) { appendDurationText(text, durationUs); });
}
