#pragma once

#include "conversations/addresstable.h"

#include <QString>

#include <cstdint>

// What the View menu's options make of the tables' numbers on screen: ports
// and protocols with their names. Copies and exports keep the numbers as they
// are.

// "53 (domain)"
QString withServiceName(const QString& port, const char* name);
// The keyword of a protocol the tables show by its number (all but TCP, UDP,
// ICMP over IPv4, ICMPv6 over IPv6 and ARP); null when it has none.
const char* numberedProtocolName(uint16_t protocol, AddressFamily family);
