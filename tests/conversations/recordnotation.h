#pragma once

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "conversations/flowtable.h"
#include "conversations/framerecord.h"
#include "conversations/hosttable.h"

#include <QString>
#include <QStringList>

// A frame written as
//   "<protocol> <source>[:<port>] <destination>[:<port>] <bytes> [<ICMP type>] [@<seconds>]",
// e.g. "TCP 10.0.0.1:1234 10.0.0.2:80 60", "UDP [2001:db8::1]:53 2001:db8::2 80",
// "ICMP 10.0.0.1 10.0.0.2 98 8" or "ARP 10.0.0.1 10.0.0.2 42 @3.5". The protocol is
// TCP, UDP, ICMP, ICMPv6, ARP or a number; its addresses are interned in the table.
// Without a time the frame is dated at the second given as fallback.
FrameRecord frameRecord(AddressTable& addresses, const QString& notation, int64_t fallbackSecond = 0);
AddressId addressId(AddressTable& addresses, const QString& text);

// The rows as "cell|cell|...", texts as the text helpers make them.
// Conversations: protocol|source|source port|dir|destination|destination port (# when a
// number)|packets from source/bytes|packets from destination/bytes|first seen s|last seen s.
QStringList renderConversations(const ConversationTable& table, const AddressTable& addresses);
// Flows: protocol|A|port A|B|port B|packets A→B/bytes|packets B→A/bytes|first s|last s.
QStringList renderFlows(const FlowTable& table, const AddressTable& addresses);
// Hosts: address|sent packets/bytes|received packets/bytes|flows|first s|last s.
QStringList renderHosts(const HostTable& table, const AddressTable& addresses);
