#pragma once

#include "conversations/addresstable.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>

class ServiceNames;
class ValueList;

// What the View menu's options make of the tables' numbers on screen: ports
// and protocols with their names, sizes and rates with SI prefixes, and the
// exact figures behind those for the tooltips. Copies and exports keep the
// numbers as they are.

// "53 (domain)"
QString withServiceName(const QString& port, const char* name);
// A cell of several ports, each with its name where it has one: "53 (domain),
// 80 (http), 8123". Past as long as the cell's numbers are shown, it ends in
// ", …", so that a port scan's cell costs no more.
QString portsWithServiceNames(const ValueList& ports, uint16_t protocol, const ServiceNames& names);
// The keyword of a protocol the tables show by its number (all but TCP, UDP,
// ICMP over IPv4, ICMPv6 over IPv6 and ARP); null when it has none.
const char* numberedProtocolName(uint16_t protocol, AddressFamily family);
// "1.50 kB", "12.3 kbit/s"
QString roundedSize(quint64 bytes);
QString roundedRate(quint64 bitsPerSecond);
// "1,500 bytes", "12,345 bit/s", with the locale's digit grouping.
QString exactSize(quint64 bytes);
QString exactRate(quint64 bitsPerSecond);
