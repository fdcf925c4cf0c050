#pragma once

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "conversations/valuelist.h"

#include <cstdint>
#include <string>

// The texts the tables' numbers are shown as; nothing here is kept. Each
// comes whole or appended to a text, so that a table's text is written
// without a string per cell.

// Decimal, a minus sign before a negative number.
void appendDecimal(std::string& text, int64_t value);

// Dotted decimal, or IPv6 in RFC 5952 form (lower case, no leading zeros, the
// first longest run of two or more zero groups as "::"; IPv4-mapped and
// IPv4-compatible addresses end in dotted decimal).
std::string addressText(const AddressTable& addresses, AddressId id);
std::string addressText(AddressFamily family, const uint8_t* bytes);
void appendAddressText(std::string& text, const AddressTable& addresses, AddressId id);
void appendAddressText(std::string& text, AddressFamily family, const uint8_t* bytes);

// "TCP", "UDP", "ICMP" (over IPv4), "ICMPv6" (over IPv6), "ARP", else the
// protocol number in decimal.
std::string protocolName(uint16_t protocol, AddressFamily family);
void appendProtocolName(std::string& text, uint16_t protocol, AddressFamily family);

// A port cell whole: its ports in decimal or its message names, comma-separated.
std::string cellText(const ValueList& cell, ConversationTable::CellKind kind);
void appendCellText(std::string& text, const ValueList& cell, ConversationTable::CellKind kind);
// The cell as the table shows it, in UTF-8: a text of more than 200 characters
// is cut after its last comma within them and ends in "…", so that showing a
// cell of a whole port scan costs no more than a short one.
std::string shownCellText(const ValueList& cell, ConversationTable::CellKind kind);

// A second of the day (0 to 86,399) as "HH:MM:SS".
std::string clockText(int secondOfDay);
void appendClockText(std::string& text, int secondOfDay);
// A duration in whole seconds as "H:MM:SS", hours past 99 as many as there are.
std::string durationText(int64_t durationUs);
void appendDurationText(std::string& text, int64_t durationUs);
