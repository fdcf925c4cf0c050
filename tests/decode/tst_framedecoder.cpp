/*
 * Runs decodeFrame over hand-built captures and checks what it yields through summarize,
 * canDecodeLinkType, the ICMP name lookups and the address formatters. Helpers in the anonymous
 * namespace assemble Ethernet, cooked, VLAN, ARP, IPv4 and IPv6 headers byte by byte. The data
 * tables pair each frame and captured length with the one-line summary it must give. Every table
 * frame goes through decodeCopy, which hands the decoder a heap copy cut to the captured length,
 * and then through decoded, which also flags a return value or skip reason that disagrees with the
 * valid flag. Rows cut one byte before a field show the summary stopping just ahead of that field.
 */
#include "decode/framedecoder.h"
#include "decode/packetsummary.h"

#include <QtTest>

#include <arpa/inet.h>

#include <random>

namespace {

// Spaces only separate header fields in the literals below and are removed before decoding, so
// "0001 0800" gives the four bytes 00 01 08 00.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Summaries print these in upper case, dash separated: remote as 02-00-00-00-00-B2 and local as
// 02-00-00-00-AA-01.
const QByteArray broadcast = hex("ffffffffffff");
const QByteArray local = hex("02000000aa01");
const QByteArray remote = hex("0200000000b2");

// Six destination bytes, six source bytes, then the two-byte EtherType, so the payload of every
// frame built here starts at offset 14.
QByteArray ethernet(const QByteArray &destination, const QByteArray &source, const char *etherType)
{
    return destination + source + hex(etherType);
}

// An ARP request: sender 10.0.0.2 asks for 10.0.0.1.
QByteArray arpBody()
{
    // Hardware type 1, protocol 0800, lengths 6 and 4, opcode 1, sender MAC and IP, a zeroed
    // target MAC, then the target IP: 28 bytes, so arpFrame is 14 + 28 = 42.
    return hex("0001 0800 06 04 0001") + remote + hex("0a000002") + hex("000000000000") + hex("0a000001");
}

// An IPv4 header of `words` 32-bit words, protocol as given, 10.0.0.2 to 10.0.0.1.
QByteArray ipv4(int words, int protocol, int version = 4)
{
    // Without the first byte these fields make 19 bytes: type of service, total length 0x0054
    // (84), identification 0x1234 (the 4660 that fragment rows print), flags 0x4000 with only
    // don't-fragment set, TTL, the protocol, a zero checksum and both addresses.
    QByteArray header = hex("00 0054 1234 4000 40") + char(protocol) + hex("0000 0a000002 0a000001");
    // The first byte puts the version in the high nibble and the header length in 32-bit words in
    // the low one: ipv4(5, 6) starts with 0x45, while ipv4(5, 6, 6) starts with 0x65, giving a
    // version mismatch.
    header.prepend(char(version << 4 | words));
    // Option bytes of 0x01 fill any words past five: ipv4(6, 6) adds 4 bytes for a 24-byte header
    // and ipv4(15, 17) adds 40 for 60 bytes. qMax keeps five words from asking for a negative
    // size.
    header.append(QByteArray(qMax(0, words * 4 - 20), '\x01'));
    return header;
}

QByteArray padded(QByteArray frame, int size = 60)
{
    // Zero-fills to the 60-byte Ethernet minimum, or to the given size; a frame already that long
    // comes back unchanged, and the caller's array is untouched since it is taken by value.
    return frame.append(QByteArray(qMax(0, size - frame.size()), '\0'));
}

// The char conversion keeps only the low eight bits of each value, so callers split 16-bit fields
// into high and low bytes themselves.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// 2001:db8::2 to 2001:db8::1, then the given headers and payload.
QByteArray ipv6(int nextHeader, const QByteArray &payload, int version = 6)
{
    // The payload length field is the payload's size in two big-endian bytes, so every extension
    // and transport header passed in counts towards it; withIpv6PayloadLength can overwrite it
    // afterwards.
    const int size = int(payload.size());
    // Version nibble, zero traffic class and flow label, payload length, next header, hop limit
    // 64, then two 16-byte addresses: 40 bytes before the payload.
    return bytes({version << 4, 0, 0, 0, size >> 8, size & 0xff, nextHeader, 64})
        + hex("20010db8 00000000 00000000 00000002 20010db8 00000000 00000000 00000001") + payload;
}

// Hop-by-hop, routing and destination options share this shape: the length
// counts eight-byte units after the first.
QByteArray extensionHeader(int next, int size)
{
    // The filler is 0x01. size must be a multiple of eight for the length byte to agree: size 24
    // gives 2 and size 8 gives 0.
    QByteArray header(size, '\x01');
    header[0] = char(next);
    header[1] = char(size / 8 - 1);
    return header;
}

QByteArray fragmentHeader(int next, int offsetUnits, bool more)
{
    // The offset in eight-byte units sits above three flag bits, with more-fragments as the
    // lowest: offset 185 gives 185 << 3 = 1480 (0x05c8), and offset 0 with more set gives 0x0001.
    const int field = offsetUnits << 3 | (more ? 1 : 0);
    // Next header, a reserved zero, the offset field, then identification 0x12345678, which
    // summaries print as 305419896: eight bytes in all.
    return bytes({next, 0, field >> 8, field & 0xff}) + hex("12345678");
}

// The authentication header counts four-byte units, less two.
QByteArray authenticationHeader(int next, int size)
{
    // The filler is 0x02. Size 24 gives a length byte of 24 / 4 - 2 = 4, and size 16 gives 2.
    QByteArray header(size, '\x02');
    header[0] = char(next);
    header[1] = char(size / 4 - 2);
    return header;
}

// A 20-byte TCP header with data offset 5 and only ACK set.
const QByteArray tcpPorts = hex("c350 0050 00000001 00000000 5010 ffff 0000 0000"); // 50000 to 80
// An eight-byte UDP header whose length field counts only the header.
const QByteArray udpPorts = hex("0035 e2f1 0008 0000");                              // 53 to 58097
// ICMPv6 type 0x80 (128) and code 0, then checksum, identifier and sequence: eight bytes.
const QByteArray echoRequestV6 = hex("80 00 0000 0001 0001");

// Linux cooked headers: packet type, link-layer type 1 (Ethernet), address
// length, eight address bytes, protocol; version 2 in its own order.
QByteArray cooked(int packetType, const QByteArray &address, const char *protocol)
{
    // Sixteen bytes: packet type, link-layer type 1, address length, the address zero-padded to
    // eight bytes, then the protocol. The length field keeps the real size, so an empty address
    // gives 0 and an eight-byte one gives 8.
    return bytes({0, packetType, 0, 1, 0, int(address.size())}) + padded(address, 8) + hex(protocol);
}

QByteArray cooked2(int packetType, const QByteArray &address, const char *protocol)
{
    // Twenty bytes: the protocol comes first, then a reserved field, a four-byte interface field,
    // link-layer type 1, one byte each for packet type and address length, and the padded address.
    // An IP payload starts at offset 20.
    return hex(protocol) + hex("0000 00000003 0001") + bytes({packetType, int(address.size())}) + padded(address, 8);
}

// IPv4 header with the given flags and fragment offset field (in 8-byte units).
QByteArray fragmentedIpv4(int protocol, int flagsAndOffset)
{
    QByteArray header = ipv4(5, protocol);
    // The write replaces the don't-fragment value 0x4000 that ipv4 sets: 0x2000 means
    // more-fragments at offset 0, 0x00b9 means offset 185 with no flags, and 0x2001 means
    // more-fragments at offset 1.
    header[6] = char(flagsAndOffset >> 8);
    header[7] = char(flagsAndOffset & 0xff);
    return header;
}

// The header with its total length (IPv4) or payload length (IPv6) field set.
QByteArray withIpv4TotalLength(QByteArray header, int length)
{
    // Bytes 2 and 3 of the IPv4 header hold the big-endian total length. The tables use it to end
    // a datagram before the frame ends, or set it to 0.
    header[2] = char(length >> 8);
    header[3] = char(length & 0xff);
    return header;
}

QByteArray withIpv6PayloadLength(QByteArray datagram, int length)
{
    // Bytes 4 and 5 of the IPv6 header. The payload itself stays in place, so the field can claim
    // fewer or more bytes than actually follow.
    datagram[4] = char(length >> 8);
    datagram[5] = char(length & 0xff);
    return datagram;
}

// Padding that reads as ports 4660 to 22136, or ICMP type 0x12, where a
// decoder reads past the datagram.
const QByteArray loudPadding = QByteArray::fromHex("12345678123456781234567812345678123456781234");

QByteArray arpWith(const char *hardwareAndProtocol)
{
    // Keeps the Ethernet header and the ARP body from the opcode on, and replaces the six bytes of
    // hardware type, protocol type and both address lengths with the given ones.
    return ethernet(broadcast, remote, "0806") + hex(hardwareAndProtocol) + arpBody().mid(6);
}

// A 42-byte broadcast ARP request from remote.
const QByteArray arpFrame = ethernet(broadcast, remote, "0806") + arpBody();
// 54 bytes: a 20-byte IPv4 header, then TCP from 50000 to 80. The header's total length of 84 runs
// past the frame, yet tcpLine shows the frame is still valid.
const QByteArray tcpFrame = ethernet(local, remote, "0800") + ipv4(5, 6) + hex("c350 0050 00000001 00000000 5010 ffff 0000 0000");
// Sent from local to remote, so its MAC pair reads the other way round from tcpFrame's. The ICMP
// type 8 is byte 34 of 42.
const QByteArray icmpFrame = ethernet(remote, local, "0800") + ipv4(5, 1) + hex("08 00 f7ff 0001 0001");

// Summaries print the source MAC, then '>', then the destination, so frames from remote to local
// read remote first.
const QString macs = "mac 02-00-00-00-00-B2>02-00-00-00-AA-01";
const QString v6 = "addr 2001:db8::2>2001:db8::1";
const QString tcpLine = "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>80";

// In these rows 'hl' is the 40-byte fixed header plus every extension header walked, and 'len' is
// the frame size: the plain TCP row is 14 + 40 + 20 = 74.
void addIpv6Rows()
{
    const QByteArray head = ethernet(local, remote, "86dd");
    const QString ok = "valid, " + macs + ", type 86dd, ip v6 hl ";
    const QString tcp = ", ipv6, proto 6, tcp, " + v6 + ", ports 50000>80, len ";
    const QString udp = ", ipv6, proto 17, udp, " + v6 + ", ports 53>58097, len ";
    // The summary of a frame dropped while walking its extension headers: header length 0 and no
    // protocol, but the addresses already read.
    const QString dropped = macs + ", type 86dd, ip v6 hl 0, ipv6, " + v6 + ", len ";
    QTest::newRow("IPv6 TCP") << head + ipv6(6, tcpPorts) << -1 << ok + "40" + tcp + "74";
    QTest::newRow("IPv6 UDP") << head + ipv6(17, udpPorts) << -1 << ok + "40" + udp + "62";
    QTest::newRow("ICMPv6 echo request") << head + ipv6(58, echoRequestV6) << -1
        << ok + "40, ipv6, proto 58, icmpv6, " + v6 + ", icmp 128 Echo Request, len 62";
    // An 8-byte hop-by-hop header carrying ICMPv6 type 143 (0x8f): hl 40 + 8 = 48 and len 14 + 48
    // + 8 = 70.
    QTest::newRow("hop-by-hop, MLDv2 report") << head + ipv6(0, extensionHeader(58, 8) + hex("8f00 0000 0000 0001")) << -1
        << ok + "48, ipv6, proto 58, icmpv6, " + v6 + ", icmp 143 MLDv2 Report, len 70";
    // A 24-byte routing header with length byte 2: hl 64 and len 14 + 64 + 20 = 98.
    QTest::newRow("routing header of 24 bytes") << head + ipv6(43, extensionHeader(6, 24) + tcpPorts) << -1 << ok + "64" + tcp + "98";
    QTest::newRow("destination options") << head + ipv6(60, extensionHeader(17, 8) + udpPorts) << -1 << ok + "48" + udp + "70";
    // %1 names the position: first+more for offset 0 with more set, later for a non-zero offset,
    // later+more for both. %2 is the protocol the fragment header names.
    const QString frag6 = ", frag %1 id 305419896 proto %2, len ";
    // udp.chopped(6) drops the trailing ", len " so that the fragment text follows the ports.
    QTest::newRow("IPv6 first fragment, more to come") << head + ipv6(44, fragmentHeader(17, 0, true) + udpPorts) << -1
        << ok + "48" + udp.chopped(6) + frag6.arg("first+more").arg(17) + "70";
    // A non-zero offset means no transport header is here, so no ports are read even though the
    // bytes look like UDP, and the frame is still valid.
    QTest::newRow("IPv6 later fragment") << head + ipv6(44, fragmentHeader(17, 185, false) + udpPorts) << -1
        << ok + "48, ipv6, proto 17, udp, " + v6 + frag6.arg("later").arg(17) + "70";
    // Destination options lead to the fragment header, which names ICMPv6: hl 40 + 8 + 8 = 56.
    // Offset 2 with more set makes it later+more, so the echo type is not read.
    QTest::newRow("IPv6 middle fragment behind destination options")
        << head + ipv6(60, extensionHeader(44, 8) + fragmentHeader(58, 2, true) + echoRequestV6) << -1
        << ok + "56, ipv6, proto 58, icmpv6, " + v6 + frag6.arg("later+more").arg(58) + "78";
    // A later fragment ends the walk at the fragment header, so the options header it names is
    // never parsed: proto stays 60 and the TCP bytes are not read as options.
    QTest::newRow("IPv6 later fragment of options and TCP")
        << head + ipv6(44, fragmentHeader(60, 1, false) + tcpPorts) << -1
        << ok + "48, ipv6, proto 60, " + v6 + frag6.arg("later").arg(60) + "82";
    // Only three port bytes follow: source 53 reads whole, the destination lacks a byte and prints
    // 0, and the frame loses valid. len is 14 + 48 + 3 = 65.
    QTest::newRow("IPv6 first fragment, too short for its ports")
        << head + ipv6(44, fragmentHeader(17, 0, true) + udpPorts.left(3)) << -1
        << macs + ", type 86dd, ip v6 hl 48, ipv6, proto 17, udp, " + v6 + ", ports 53>0" + frag6.arg("first+more").arg(17) + "65";
    // Offset 0 without more-fragments gives no frag text, so this row matches plain UDP behind one
    // eight-byte header.
    QTest::newRow("IPv6 atomic fragment") << head + ipv6(44, fragmentHeader(17, 0, false) + udpPorts) << -1
        << ok + "48" + udp + "70";
    // The frame is 14 + 40 + 8 = 62 bytes, so 61 captured bytes cut the last identification byte
    // and the walk fails.
    QTest::newRow("IPv6 fragment identification one byte short")
        << head + ipv6(44, fragmentHeader(17, 185, false)) << 61 << dropped + "62";
    // Length byte 4 in four-byte units gives 24 bytes, the same hl 64 as the 24-byte routing
    // header.
    QTest::newRow("authentication header of 24 bytes") << head + ipv6(51, authenticationHeader(6, 24) + tcpPorts) << -1
        << ok + "64" + tcp + "98";
    // Protocol 50 is not walked into: hl stays 40, no transport header is decoded, and the frame
    // is still valid.
    QTest::newRow("ESP ends the walk") << padded(head + ipv6(50, hex("00000001 00000001")), 96) << -1
        << ok + "40, ipv6, proto 50, " + v6 + ", len 96";
    QTest::newRow("no next header") << padded(head + ipv6(59, QByteArray()), 64) << -1
        << ok + "40, ipv6, proto 59, " + v6 + ", len 64";
    // Six headers of 8, 8, 16, 8, 16 and 8 bytes, fragment and authentication among them: hl 40 +
    // 64 = 104 and len 14 + 104 + 20 = 138.
    QTest::newRow("every extension header in one chain")
        << head + ipv6(0, extensionHeader(60, 8) + extensionHeader(43, 8) + extensionHeader(44, 16) + fragmentHeader(51, 0, false)
                              + authenticationHeader(60, 16) + extensionHeader(6, 8) + tcpPorts)
        << -1 << ok + "104" + tcp + "138";
    // Seven destination-options headers; the UDP-naming header added below makes eight.
    QByteArray eight;
    for (int i = 0; i < 7; ++i)
        eight += extensionHeader(60, 8);
    // Eight eight-byte headers still decode: hl 40 + 64 = 104 and len 14 + 104 + 8 = 126.
    QTest::newRow("eight extension headers") << head + ipv6(60, eight + extensionHeader(17, 8) + udpPorts) << -1
        << ok + "104" + udp + "126";
    // A ninth header goes past the eight the decoder walks, so the frame gets the dropped summary,
    // len 134.
    QTest::newRow("nine extension headers") << head + ipv6(60, eight + extensionHeader(60, 8) + extensionHeader(17, 8) + udpPorts)
        << -1 << dropped + "134";

    // 82 bytes: the hop-by-hop header starts at 54 with its length byte at 55, and the TCP ports
    // fill 62 to 65.
    const QByteArray behindHopByHop = head + ipv6(0, extensionHeader(6, 8) + tcpPorts);
    // 55 captured bytes end just before the length byte at index 55, so the header's size is
    // unknown and the frame is dropped.
    QTest::newRow("hop-by-hop length cut off") << behindHopByHop << 55 << dropped + "82";
    // 66 bytes end right after the destination port at 64 and 65.
    QTest::newRow("ports behind hop-by-hop captured exactly") << behindHopByHop << 66 << ok + "48" + tcp + "82";
    // 65 bytes cut the last port byte: 50000 prints, the destination prints 0, and the frame is
    // not valid.
    QTest::newRow("ports behind hop-by-hop one byte short") << behindHopByHop << 65
        << macs + ", type 86dd, ip v6 hl 48, ipv6, proto 6, tcp, " + v6 + ", ports 50000>0, len 82";
    // The destination address ends at byte 54; with 53 bytes the source prints and the destination
    // text is empty.
    QTest::newRow("IPv6 destination one byte short") << head + ipv6(6, tcpPorts) << 53
        << macs + ", type 86dd, ip v6 hl 0, ipv6, addr 2001:db8::2>, len 74";
    // The ICMPv6 type would be byte 54, one past the 54 captured bytes, so no icmp text appears
    // and the frame is not valid.
    QTest::newRow("ICMPv6 type one byte short") << head + ipv6(58, echoRequestV6) << 54
        << macs + ", type 86dd, ip v6 hl 40, ipv6, proto 58, icmpv6, " + v6 + ", len 62";
    // Next header 1 under IPv6 is shown only as a protocol number, with no icmp decoding.
    QTest::newRow("protocol 1 under IPv6 is no ICMP") << head + ipv6(1, echoRequestV6) << -1
        << ok + "40, ipv6, proto 1, " + v6 + ", len 62";
    // Version 4 under EtherType 86dd stops at 'ip v4 hl 0' and is not valid.
    QTest::newRow("version 4 under 86dd") << padded(head + ipv4(5, 6)) << -1 << macs + ", type 86dd, ip v4 hl 0, len 60";
}

// Once the tags are read, the summary's type is the inner EtherType, and len counts the four bytes
// of each tag.
void addVlanRows()
{
    const QString tcp = ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>80";
    // Tag 0x0064, then inner type 0800 at bytes 16 and 17: 14 + 4 + 20 + 20 = 58 bytes, padded to
    // 60.
    const QByteArray tagged = padded(ethernet(local, remote, "8100") + hex("0064 0800") + ipv4(5, 6) + tcpPorts);
    QTest::newRow("802.1Q tag, TCP") << tagged << -1 << "valid, " + macs + tcp + ", len 60";
    // 17 bytes cut the inner type, so the summary keeps the outer 8100 and the frame is not valid.
    QTest::newRow("802.1Q tag, inner type one byte short") << tagged << 17 << macs + ", type 8100, len 60";
    // An 88a8 tag, then an 8100 tag, then IPv6: len 14 + 8 + 40 + 8 = 70.
    QTest::newRow("802.1ad and 802.1Q tags, UDP over IPv6")
        << ethernet(local, remote, "88a8") + hex("00c8 8100 0064 86dd") + ipv6(17, udpPorts) << -1
        << "valid, " + macs + ", type 86dd, ip v6 hl 40, ipv6, proto 17, udp, " + v6 + ", ports 53>58097, len 70";
    // 9100 is taken as an outer tag the same way 88a8 is: 14 + 8 + 28 = 50.
    QTest::newRow("9100 outer tag, ARP") << ethernet(broadcast, remote, "9100") + hex("00c8 8100 0064 0806") + arpBody() << -1
        << "valid, mac 02-00-00-00-00-B2>FF-FF-FF-FF-FF-FF, type 0806, arp, arp 10.0.0.2>10.0.0.1, len 50";
    // A third tag is more than the decoder follows: the summary stops at type 8100 and the frame
    // is not valid.
    QTest::newRow("three tags") << ethernet(local, remote, "88a8") + hex("00c8 8100 0064 8100 0001 0800") + ipv4(5, 6) + tcpPorts
        << -1 << macs + ", type 8100, len 66";
}

// The datagram's own length bounds every read of its payload, so that the
// padding of a short Ethernet frame is never taken for ports or a message type.
void addDatagramLengthRows()
{
    const QByteArray head4 = ethernet(local, remote, "0800");
    const QByteArray head6 = ethernet(local, remote, "86dd");
    const QString ip4 = macs + ", type 0800, ip v4 hl 20, ipv4, proto ";
    const QString addr4 = ", addr 10.0.0.2>10.0.0.1, ";
    // A total length of 20 leaves no payload, so loudPadding is never read as ports, and without
    // ports the row is not valid.
    QTest::newRow("IPv4 TCP of total length 20, padded") << padded(head4 + withIpv4TotalLength(ipv4(5, 6), 20) + loudPadding)
        << -1 << ip4 + "6, tcp" + addr4 + "len 60";
    QTest::newRow("IPv4 UDP of total length 20, padded") << padded(head4 + withIpv4TotalLength(ipv4(5, 17), 20) + loudPadding)
        << -1 << ip4 + "17, udp" + addr4 + "len 60";
    QTest::newRow("IPv4 ICMP of total length 20, padded") << padded(head4 + withIpv4TotalLength(ipv4(5, 1), 20) + loudPadding)
        << -1 << ip4 + "1, icmp" + addr4 + "len 60";
    // Total length 24 leaves four payload bytes, exactly the two ports. The padding after them is
    // not read.
    QTest::newRow("IPv4 UDP ports end at the total length")
        << padded(head4 + withIpv4TotalLength(ipv4(5, 17), 24) + udpPorts.left(4) + loudPadding) << -1
        << "valid, " + ip4 + "17, udp" + addr4 + "ports 53>58097, len 60";
    // Total length 23 leaves three bytes, so the destination port prints 0 even though the frame
    // holds its bytes.
    QTest::newRow("IPv4 UDP ports one byte past the total length")
        << padded(head4 + withIpv4TotalLength(ipv4(5, 17), 23) + udpPorts.left(4) + loudPadding) << -1
        << ip4 + "17, udp" + addr4 + "ports 53>0, len 60";
    // Total length 21 leaves one byte, just the ICMP type 8.
    QTest::newRow("IPv4 ICMP type at the total length")
        << padded(head4 + withIpv4TotalLength(ipv4(5, 1), 21) + hex("08") + loudPadding) << -1
        << "valid, " + ip4 + "1, icmp" + addr4 + "icmp 8 Echo Request, len 60";
    // A 60-byte header under a total length of 28: protocol and addresses print but no ports, and
    // it is not valid. The frame is 14 + 60 + 8 = 82.
    QTest::newRow("IPv4 header length 15, total length 28")
        << head4 + withIpv4TotalLength(ipv4(15, 17), 28) + udpPorts << -1
        << macs + ", type 0800, ip v4 hl 60, ipv4, proto 17, udp" + addr4 + "len 82";
    // Total length 19 is below the 20-byte header, so even a protocol without ports is not valid.
    QTest::newRow("IPv4 other protocol, total length shorter than its header")
        << padded(head4 + withIpv4TotalLength(ipv4(5, 2), 19)) << -1 << ip4 + "2" + addr4 + "len 60";
    // A total length of 1500 runs past the 42-byte frame, yet the ports are read from the captured
    // bytes and the row is valid.
    QTest::newRow("IPv4 total length past the frame") << head4 + withIpv4TotalLength(ipv4(5, 17), 1500) + udpPorts << -1
        << "valid, " + ip4 + "17, udp" + addr4 + "ports 53>58097, len 42";
    // A total length of 0 is read to the frame's end.
    QTest::newRow("IPv4 total length 0, as offload shows it, to the frame's end")
        << head4 + withIpv4TotalLength(ipv4(5, 6), 0) + tcpPorts << -1
        << "valid, " + ip4 + "6, tcp" + addr4 + "ports 50000>80, len 54";

    const QString ip6 = macs + ", type 86dd, ip v6 hl ";
    // Payload length 0 leaves the six padding bytes unread: no ports and no ICMPv6 type, in a
    // frame of 14 + 40 + 6 = 60.
    QTest::newRow("IPv6 UDP of payload length 0, padded") << head6 + ipv6(17, QByteArray()) + loudPadding.left(6)
        << -1 << ip6 + "40, ipv6, proto 17, udp, " + v6 + ", len 60";
    QTest::newRow("IPv6 ICMPv6 of payload length 0, padded") << head6 + ipv6(58, QByteArray()) + loudPadding.left(6)
        << -1 << ip6 + "40, ipv6, proto 58, icmpv6, " + v6 + ", len 60";
    // Payload length 3 keeps all eight UDP bytes in the frame but lets only three of them count.
    QTest::newRow("IPv6 UDP ports one byte past the payload length")
        << head6 + withIpv6PayloadLength(ipv6(17, udpPorts), 3) << -1
        << ip6 + "40, ipv6, proto 17, udp, " + v6 + ", ports 53>0, len 62";
    // Payload length 4 ends inside the eight-byte hop-by-hop header. hl still reads 48 and proto
    // 6, but no ports are read.
    QTest::newRow("IPv6 hop-by-hop running past the payload length")
        << head6 + withIpv6PayloadLength(ipv6(0, extensionHeader(6, 8) + tcpPorts), 4) << -1
        << ip6 + "48, ipv6, proto 6, tcp, " + v6 + ", len 82";
}

// Pairs the filled record with decodeFrame's return value so that callers can compare the two.
struct Decoding
{
    DecodedPacket packet;
    bool result = false;
};

// wireLength 0: the frame's own size.
Decoding decodeCopy(int linkType, const QByteArray &frame, int captured, uint32_t wireLength)
{
    // A heap copy of exactly the captured bytes, so AddressSanitizer sees any read past them.
    const uint32_t capturedLength = captured < 0 ? uint32_t(frame.size()) : uint32_t(captured);
    // captured -1 takes the whole frame. The vector holds exactly capturedLength bytes, so
    // captured must not exceed frame.size().
    std::vector<uint8_t> copy(frame.begin(), frame.begin() + capturedLength);
    Decoding decoding;
    // The wire length defaults to the whole frame's size, not the captured count, so a cut row
    // keeps its frame's len, as in 'len 54' for tcpFrame cut to 13 bytes.
    decoding.result = decodeFrame(linkType, copy.data(), capturedLength,
                                  wireLength ? wireLength : uint32_t(frame.size()), decoding.packet);
    return decoding;
}

bool reasonAgreesWithValidity(const DecodedPacket &packet)
{
    // Later fragments are valid records without a transport header. Every reason other than None
    // and LaterFragment marks a skipped frame.
    const bool whole = packet.skipReason == SkipReason::None || packet.skipReason == SkipReason::LaterFragment;
    return packet.valid == whole;
}

// A chain of hop-by-hop headers one longer than the decoder walks, then UDP.
QByteArray longExtensionChain()
{
    // Eight hop-by-hop headers each naming hop-by-hop, then a ninth naming UDP: one header more
    // than the "eight extension headers" row decodes.
    QByteArray chain;
    for (int i = 0; i < 8; ++i)
        chain += extensionHeader(0, 8);
    return chain + extensionHeader(17, 8) + udpPorts;
}

} // namespace

// Registers SkipReason with the meta-type system so that a QTest data column can hold it.
Q_DECLARE_METATYPE(SkipReason)

class tst_FrameDecoder : public QObject
{
    Q_OBJECT

private slots:
    // Each *_data slot fills a table, and QtTest runs the matching slot once per row, fetching the
    // columns by name.
    void decode_data();
    void decode();
    void decodeByWireLength_data();
    void decodeByWireLength();
    void decodeLinkTypes_data();
    void decodeLinkTypes();
    void decodableLinkTypes_data();
    void decodableLinkTypes();
    void staleRecordIsCleared();
    void nullDataIsInvalid();
    void skipReasons_data();
    void skipReasons();
    void addressesKeepNetworkOrder();
    void icmpNames_data();
    void icmpNames();
    void icmpv6Names_data();
    void icmpv6Names();
    void formatters();
    void ipv6Text_data();
    void ipv6Text();
    void ipv6TextAsTheCLibrary();

private:
    // Decodes a heap copy and returns its summary, with warnings appended where the return value
    // or the skip reason disagrees with valid.
    QString decoded(int linkType, const QByteArray &frame, int captured, uint32_t wireLength = 0);

};

// Ethernet rows: a frame, how many of its bytes were captured (-1 for all), and the summary
// expected.
void tst_FrameDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("captured"); // -1: the whole frame
    QTest::addColumn<QString>("expected");

    const QString arpMacs = "mac 02-00-00-00-00-B2>FF-FF-FF-FF-FF-FF";
    const QString arpLine = "valid, " + arpMacs + ", type 0806, arp, arp 10.0.0.2>10.0.0.1";
    QTest::newRow("ARP 42 bytes") << arpFrame << -1 << arpLine + ", len 42";
    QTest::newRow("ARP 60 bytes padded") << padded(arpFrame) << -1 << arpLine + ", len 60";
    // 41 bytes cut the target IP at 38 to 41, so only the sender prints and the frame is not
    // valid.
    QTest::newRow("ARP one byte short") << arpFrame << 41 << arpMacs + ", type 0806, arp, arp 10.0.0.2>, len 42";
    // The sender IP spans bytes 28 to 31, so 31 captured bytes drop both ARP addresses.
    QTest::newRow("ARP sender one byte short") << arpFrame << 31 << arpMacs + ", type 0806, arp, len 42";

    // Padding the 54-byte frame to 60 changes only its len.
    QTest::newRow("TCP bare acknowledgement") << padded(tcpFrame.left(54)) << -1 << tcpLine + ", len 60";
    // 38 bytes end at 14 + 20 + 4, right after the destination port.
    QTest::newRow("TCP ports captured exactly") << tcpFrame << 38 << tcpLine + ", len 54";
    QTest::newRow("TCP ports one byte short") << tcpFrame << 37
        << macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>0, len 54";
    // A six-word header is 24 bytes, so the ports start at byte 38: 0x1f90 is 8080 and 0xd431 is
    // 54321.
    QTest::newRow("TCP behind 24-byte header")
        << ethernet(local, remote, "0800") + ipv4(6, 6) + hex("1f90 d431") << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 24, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 8080>54321, len 42";
    // 0x4f at byte 14 claims a 60-byte header, but only 46 bytes follow the Ethernet header:
    // protocol and addresses print, ports don't, and it is not valid.
    QTest::newRow("header length past the frame")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x4f") << -1
        << macs + ", type 0800, ip v4 hl 60, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, len 60";
    QTest::newRow("UDP") << ethernet(local, remote, "0800") + ipv4(5, 17) + hex("0035 e2f1 0008 0000") << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, ports 53>58097, len 42";
    // 0x42 gives two words, 8 bytes, below the 20-byte minimum, so the summary stops at 'hl 8'.
    QTest::newRow("UDP header length below 20")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x42") << -1
        << macs + ", type 0800, ip v4 hl 8, len 60";
    // A header length of 0 is refused the same way.
    QTest::newRow("header length 0") << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x40") << -1
        << macs + ", type 0800, ip v4 hl 0, len 60";
    const QString udp4 = macs + ", type 0800, ip v4 hl 20, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, ";
    // Flags 0x2000 at offset 0 make a first fragment, which still carries and prints its ports.
    QTest::newRow("first fragment, more to come") << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x2000) + udpPorts
        << -1 << "valid, " + udp4 + "ports 53>58097, frag first+more id 4660 proto 17, len 42";
    // Offset 185 makes a later fragment: no ports, yet still valid.
    QTest::newRow("last fragment") << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x00b9) + udpPorts << -1
        << "valid, " + udp4 + "frag later id 4660 proto 17, len 42";
    // More-fragments at offset 1 gives later+more, and the ICMP type is not read.
    QTest::newRow("ICMP in a middle fragment") << ethernet(local, remote, "0800") + fragmentedIpv4(1, 0x2001) + hex("0800 f7ff 0001 0001")
        << -1 << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, frag later+more id 4660 proto 1, len 42";
    // Don't-fragment on its own adds no frag text.
    QTest::newRow("don't fragment flag alone") << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x4000) + udpPorts
        << -1 << "valid, " + udp4 + "ports 53>58097, len 42";
    // 37 bytes hold the source port and one byte of the destination port.
    QTest::newRow("first fragment, too short for its ports")
        << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x2000) + udpPorts << 37
        << udp4 + "ports 53>0, frag first+more id 4660 proto 17, len 42";
    // The destination address spans 30 to 33, so 33 bytes cut it and even a later fragment is then
    // not valid.
    QTest::newRow("later fragment, destination one byte short")
        << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x00b9) + udpPorts << 33
        << macs + ", type 0800, ip v4 hl 20, ipv4, proto 17, udp, addr 10.0.0.2>, len 42";
    const QString icmpMacs = "mac 02-00-00-00-AA-01>02-00-00-00-00-B2";
    QTest::newRow("ICMP echo request") << icmpFrame << -1
        << "valid, " + icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42";
    // The ICMP type is byte 34, the first after 14 + 20, so 35 bytes capture it.
    QTest::newRow("ICMP type captured exactly") << icmpFrame << 35
        << "valid, " + icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42";
    QTest::newRow("ICMP type one byte short") << icmpFrame << 34
        << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, len 42";
    QTest::newRow("ICMP destination address one byte short") << icmpFrame << 33
        << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>, len 42";
    // The protocol byte is at index 23, so 23 captured bytes stop the summary at 'ipv4'.
    QTest::newRow("protocol byte one byte short") << icmpFrame << 23 << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, len 42";
    QTest::newRow("other protocol")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 2)) << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 2, addr 10.0.0.2>10.0.0.1, len 60";
    // Version 6 under EtherType 0800 prints 'ip v6 hl 0' and stops.
    QTest::newRow("version 6 under 0800") << padded(ethernet(local, remote, "0800") + ipv4(5, 6, 6)) << -1
        << macs + ", type 0800, ip v6 hl 0, len 60";
    // Version 0 stops before any 'ip' text.
    QTest::newRow("version 0 under 0800") << padded(ethernet(local, remote, "0800") + ipv4(5, 6, 0)) << -1
        << macs + ", type 0800, len 60";
    // Protocol 58 is decoded as ICMPv6 only under IPv6.
    QTest::newRow("protocol 58 under IPv4 is no ICMPv6") << padded(ethernet(local, remote, "0800") + ipv4(5, 58)) << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 58, addr 10.0.0.2>10.0.0.1, len 60";
    // Only the Ethernet header, with no version byte after it.
    QTest::newRow("IPv4 version byte missing") << ethernet(local, remote, "0800") << -1 << macs + ", type 0800, len 14";

    // After 60000000 every field is zero, and only six bytes follow the 40-byte header, too few
    // for the eight-byte hop-by-hop header that next header 0 names.
    QTest::newRow("IPv6 header of zeros, hop-by-hop past the frame") << padded(ethernet(local, remote, "86dd") + hex("60000000"))
        << -1 << macs + ", type 86dd, ip v6 hl 0, ipv6, len 60";
    addIpv6Rows();
    QTest::newRow("VLAN tagged") << padded(ethernet(local, remote, "8100") + hex("0001 0800") + ipv4(5, 6)) << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, len 60";
    addVlanRows();
    addDatagramLengthRows();
    // Address lengths of 0 and 0 give no ARP addresses and an invalid frame.
    QTest::newRow("ARP address lengths 0 and 0") << arpWith("0001 0800 00 00") << -1 << arpMacs + ", type 0806, arp, len 42";
    // Protocol type 86dd is not decoded and gets OtherArp in skipReasons.
    QTest::newRow("ARP for IPv6") << arpWith("0001 86dd 06 04") << -1 << arpMacs + ", type 0806, arp, len 42";
    // Hardware type 6 is decoded like Ethernet's type 1.
    QTest::newRow("ARP over IEEE 802") << arpWith("0006 0800 06 04") << -1 << arpLine + ", len 42";
    // The protocol address length is byte 19, which 19 captured bytes cut.
    QTest::newRow("ARP lengths one byte short") << arpFrame << 19 << arpMacs + ", type 0806, arp, len 42";
    // An all-zero source MAC prints as nothing before the '>'.
    QTest::newRow("all-zero source") << padded(ethernet(broadcast, hex("000000000000"), "0806") + arpBody()) << -1
        << "valid, mac >FF-FF-FF-FF-FF-FF, type 0806, arp, arp 10.0.0.2>10.0.0.1, len 60";
    // 13 bytes cut the EtherType but keep both MACs.
    QTest::newRow("EtherType one byte short") << tcpFrame << 13 << macs + ", len 54";
    // 11 bytes cut the source MAC at 6 to 11, so only the destination prints.
    QTest::newRow("source address one byte short") << tcpFrame << 11 << "mac >02-00-00-00-AA-01, len 54";
    // Below six bytes no MAC prints, but len still gives the wire length.
    QTest::newRow("destination one byte short") << tcpFrame << 5 << "len 54";
    QTest::newRow("nothing captured") << tcpFrame << 0 << "len 54";
}

// Every frame the tables decode also checks that its skip reason agrees with
// whether it is valid.
QString tst_FrameDecoder::decoded(int linkType, const QByteArray &frame, int captured, uint32_t wireLength)
{
    // Any mismatch appends text, so the QCOMPARE against the expected summary fails and names
    // which check broke.
    const Decoding decoding = decodeCopy(linkType, frame, captured, wireLength);
    return summarize(decoding.packet) + (decoding.result == decoding.packet.valid ? "" : ", result differs from valid")
        + (reasonAgreesWithValidity(decoding.packet) ? "" : ", skip reason disagrees with valid");
}

void tst_FrameDecoder::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, captured);
    QFETCH(QString, expected);
    // linkTypeEthernet selects Ethernet framing, and the default wireLength of 0 falls back to the
    // frame's size.
    QCOMPARE(decoded(linkTypeEthernet, frame, captured), expected);
}

// Offload hands the capture frames larger than a length field holds, cut to
// the snapshot length: a length of 0 then means "to the frame's end". A wire
// length below the captured bytes or above 1 MiB is no frame a link carried.
void tst_FrameDecoder::decodeByWireLength_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<uint32_t>("wireLength");
    QTest::addColumn<QString>("expected");

    const QByteArray head4 = ethernet(local, remote, "0800");
    const QByteArray head6 = ethernet(local, remote, "86dd");
    const QString tcp4 = "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>80, len ";
    // The frame is 54 bytes, while 131086 exceeds what a 16-bit total length holds, so the 0 reads
    // to the frame's end and len comes from the wire length.
    QTest::newRow("IPv4 total length 0") << head4 + withIpv4TotalLength(ipv4(5, 6), 0) + tcpPorts << 131086u << tcp4 + "131086";
    const QByteArray emptyTcp6 = head6 + withIpv6PayloadLength(ipv6(6, tcpPorts), 0);
    // 14 + 40 + 65535 bytes: the payload length could have said it.
    QTest::newRow("IPv6 payload length 0, longer than the field holds") << emptyTcp6 << 65590u
        << "valid, " + macs + ", type 86dd, ip v6 hl 40, ipv6, proto 6, tcp, " + v6 + ", ports 50000>80, len 65590";
    // 65589 is exactly 14 + 40 + 65535, which the field could have stated, so 0 is taken as an
    // empty payload: no ports, and the frame is not valid.
    QTest::newRow("IPv6 payload length 0, as long as the field holds") << emptyTcp6 << 65589u
        << macs + ", type 86dd, ip v6 hl 40, ipv6, proto 6, tcp, " + v6 + ", len 65589";
    // A hop-by-hop header naming TCP with length byte 0 (eight bytes) holds option 0xc2 of length
    // 4 and value 0x00011170 = 70000. 14 + 40 + 70000 = 70054 on the wire.
    const QByteArray jumboOption = hex("06 00 c2 04 00011170");
    QTest::newRow("IPv6 jumbogram, hop-by-hop jumbo payload option")
        << head6 + withIpv6PayloadLength(ipv6(0, jumboOption + tcpPorts), 0) << 70054u
        << "valid, " + macs + ", type 86dd, ip v6 hl 48, ipv6, proto 6, tcp, " + v6 + ", ports 50000>80, len 70054";

    const QByteArray tcpFrame4 = head4 + ipv4(5, 6) + tcpPorts;
    // 1048576 is the largest wire length accepted. mid(7) strips "valid, " for the rows that
    // exceed it.
    QTest::newRow("1 MiB on the wire") << tcpFrame4 << 1048576u << tcp4 + "1048576";
    QTest::newRow("a byte more than 1 MiB") << tcpFrame4 << 1048577u << tcp4.mid(7) + "1048577";
    QTest::newRow("2^32 - 1 bytes") << tcpFrame4 << 4294967295u << tcp4.mid(7) + "4294967295";
    // 53 is below the 54 captured bytes, a length that no link could have carried.
    QTest::newRow("wire length one byte below the captured") << tcpFrame4 << 53u << tcp4.mid(7) + "53";
}

void tst_FrameDecoder::decodeByWireLength()
{
    QFETCH(QByteArray, frame);
    QFETCH(uint32_t, wireLength);
    QFETCH(QString, expected);
    QCOMPARE(decoded(linkTypeEthernet, frame, -1, wireLength), expected);
}

void tst_FrameDecoder::decodeLinkTypes_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("captured"); // -1: the whole frame
    QTest::addColumn<QString>("expected");

    const QByteArray tcp4 = ipv4(5, 6) + tcpPorts;
    const QByteArray icmp4 = ipv4(5, 1) + hex("08 00 f7ff 0001 0001");
    const QString tcp4Line = "type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>80, len ";
    const QString icmp4Line = "type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len ";
    const QString tcp6Line = "type 86dd, ip v6 hl 40, ipv6, proto 6, tcp, " + v6 + ", ports 50000>80, len ";

    // Types 12, 14 and 101 read the buffer as a bare IP datagram with its version picked by the
    // nibble: no MAC text, and len is the datagram's size, 40 here.
    QTest::newRow("raw IPv4 TCP") << 12 << tcp4 << -1 << "valid, " + tcp4Line + "40";
    QTest::newRow("raw IPv6 ICMPv6, type 101") << 101 << ipv6(58, echoRequestV6) << -1
        << "valid, type 86dd, ip v6 hl 40, ipv6, proto 58, icmpv6, " + v6 + ", icmp 128 Echo Request, len 48";
    QTest::newRow("raw IPv4 UDP, type 14") << 14 << ipv4(5, 17) + udpPorts << -1
        << "valid, type 0800, ip v4 hl 20, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, ports 53>58097, len 28";
    // Version 5 in a raw datagram leaves nothing but len.
    QTest::newRow("raw, version 5") << 12 << ipv4(5, 6, 5) + tcpPorts << -1 << "len 40";
    QTest::newRow("raw, nothing captured") << 12 << tcp4 << 0 << "len 40";
    // Types 228 and 229 fix the IP version, so a datagram of the other version gets the fixed type
    // and 'ip vN hl 0' only.
    QTest::newRow("IPv4 link type, IPv4") << 228 << tcp4 << -1 << "valid, " + tcp4Line + "40";
    QTest::newRow("IPv4 link type, IPv6 datagram") << 228 << ipv6(58, echoRequestV6) << -1 << "type 0800, ip v6 hl 0, len 48";
    QTest::newRow("IPv6 link type, IPv6") << 229 << ipv6(6, tcpPorts) << -1 << "valid, " + tcp6Line + "60";
    QTest::newRow("IPv6 link type, IPv4 datagram") << 229 << tcp4 << -1 << "type 86dd, ip v4 hl 0, len 40";

    // Type 113 frames start with the 16-byte cooked header: 16 + 40 = 56.
    const QByteArray cookedTcp = cooked(0, remote, "0800") + tcp4;
    // Packet type 0 prints the address as source and '*' as destination, type 4 marks the address
    // itself with '*', and type 1 prints no '*'.
    QTest::newRow("cooked, to us, TCP") << 113 << cookedTcp << -1 << "valid, mac 02-00-00-00-00-B2>*, " + tcp4Line + "56";
    QTest::newRow("cooked, outgoing, UDP over IPv6") << 113 << cooked(4, local, "86dd") + ipv6(17, udpPorts) << -1
        << "valid, mac 02-00-00-00-AA-01*>, type 86dd, ip v6 hl 40, ipv6, proto 17, udp, " + v6 + ", ports 53>58097, len 64";
    QTest::newRow("cooked, tunnel without address") << 113 << cooked(0, QByteArray(), "0800") + icmp4 << -1
        << "valid, mac >*, " + icmp4Line + "44";
    QTest::newRow("cooked, broadcast from another host, ARP") << 113 << cooked(1, remote, "0806") + arpBody() << -1
        << "valid, mac 02-00-00-00-00-B2>, type 0806, arp, arp 10.0.0.2>10.0.0.1, len 44";
    QTest::newRow("cooked, VLAN tag inside") << 113 << cooked(0, remote, "8100") + hex("0064 0800") + tcp4 << -1
        << "valid, mac 02-00-00-00-00-B2>*, " + tcp4Line + "60";
    // An eight-byte address is not printed as a MAC.
    QTest::newRow("cooked, address of 8 bytes") << 113 << cooked(0, hex("0102030405060708"), "0800") + tcp4 << -1
        << "valid, mac >*, " + tcp4Line + "56";
    // The protocol sits at bytes 14 and 15, so 15 bytes cut it, while the MAC already read still
    // prints.
    QTest::newRow("cooked, protocol one byte short") << 113 << cookedTcp << 15 << "mac 02-00-00-00-00-B2>*, len 56";
    // 11 bytes cut the address at 6 to 13: the '*' still prints, but no source does.
    QTest::newRow("cooked, address one byte short") << 113 << cookedTcp << 11 << "mac >*, len 56";

    // Type 276 has a 20-byte header: 20 + 40 = 60.
    const QByteArray cooked2Tcp = cooked2(3, remote, "0800") + tcp4;
    QTest::newRow("cooked 2, to us, ICMP") << 276 << cooked2(0, remote, "0800") + icmp4 << -1
        << "valid, mac 02-00-00-00-00-B2>*, " + icmp4Line + "48";
    QTest::newRow("cooked 2, outgoing, TCP over IPv6") << 276 << cooked2(4, local, "86dd") + ipv6(6, tcpPorts) << -1
        << "valid, mac 02-00-00-00-AA-01*>, " + tcp6Line + "80";
    // Packet type 3 prints the address without any '*'.
    QTest::newRow("cooked 2, another host's frame") << 276 << cooked2Tcp << -1 << "valid, mac 02-00-00-00-00-B2>, " + tcp4Line + "60";
    // The protocol comes first in this header, so a cut at the packet type byte, index 10, still
    // shows type 0800 but no MAC.
    QTest::newRow("cooked 2, packet type one byte short") << 276 << cooked2Tcp << 10 << "type 0800, len 60";
    // All 20 header bytes are captured but none of the IP bytes, so MAC and type print with no ip
    // text.
    QTest::newRow("cooked 2, payload one byte short") << 276 << cooked2Tcp << 20 << "mac 02-00-00-00-00-B2>, type 0800, len 60";

    // Link type 105 yields nothing but len.
    QTest::newRow("unknown link type") << 105 << tcpFrame << -1 << "len 54";
}

void tst_FrameDecoder::decodeLinkTypes()
{
    QFETCH(int, linkType);
    QFETCH(QByteArray, frame);
    QFETCH(int, captured);
    QFETCH(QString, expected);
    QCOMPARE(decoded(linkType, frame, captured), expected);
}

void tst_FrameDecoder::decodableLinkTypes_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<bool>("decodable");
    // These are the link types the decode tables use; the refused set holds neighbouring and
    // out-of-range values.
    for (int type : {1, 12, 14, 101, 113, 228, 229, 276})
        QTest::addRow("%d", type) << type << true;
    for (int type : {-1, 0, 105, 108, 127, 230, 275})
        QTest::addRow("%d", type) << type << false;
}

void tst_FrameDecoder::decodableLinkTypes()
{
    QFETCH(int, linkType);
    QFETCH(bool, decodable);
    QCOMPARE(canDecodeLinkType(linkType), decodable);
}

void tst_FrameDecoder::staleRecordIsCleared()
{
    // One record is reused for every call below, so each decode must replace whatever the earlier
    // ones set.
    DecodedPacket packet;
    // The wire lengths passed here exceed the captured sizes, as in a cut capture, and are
    // accepted.
    QVERIFY(decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(tcpFrame.constData()), tcpFrame.size(), 1514, packet));
    const QByteArray icmpv6Frame = ethernet(local, remote, "86dd") + ipv6(58, echoRequestV6);
    QVERIFY(decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(icmpv6Frame.constData()), icmpv6Frame.size(), 62, packet));
    const QByteArray fragmentFrame = ethernet(local, remote, "86dd") + ipv6(44, fragmentHeader(17, 185, true) + udpPorts);
    QVERIFY(decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(fragmentFrame.constData()), fragmentFrame.size(), 70,
                                 packet));
    // The fragment state is set right before the ICMP decode that must clear it.
    QVERIFY(packet.fragment.later);
    QVERIFY(decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(icmpFrame.constData()), icmpFrame.size(), 42, packet));
    // No ports, fragment text or IPv6 field from the earlier calls may survive in the ICMP
    // summary.
    QCOMPARE(summarize(packet),
             "valid, mac 02-00-00-00-AA-01>02-00-00-00-00-B2, type 0800, ip v4 hl 20, ipv4, proto 1, icmp, "
             "addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42");
    const QByteArray ipv6 = padded(ethernet(broadcast, hex("000000000000"), "86dd"));
    // 20 of 60 bytes reach only six zero bytes past the EtherType, version 0, so the call fails
    // and only the link fields and len remain.
    QVERIFY(!decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(ipv6.constData()), 20, 60, packet));
    QCOMPARE(summarize(packet), "mac >FF-FF-FF-FF-FF-FF, type 86dd, len 60");
}

void tst_FrameDecoder::nullDataIsInvalid()
{
    DecodedPacket packet;
    // A null buffer with a non-zero captured length fails and leaves only len.
    QVERIFY(!decodeFrame(linkTypeEthernet, nullptr, 60, 60, packet));
    QCOMPARE(summarize(packet), "len 60");
}

void tst_FrameDecoder::skipReasons_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("captured");       // -1: the whole frame
    QTest::addColumn<uint32_t>("wireLength"); // 0: the frame's size
    QTest::addColumn<SkipReason>("reason");

    const QByteArray udp4 = ethernet(local, remote, "0800") + ipv4(5, 17) + udpPorts;
    const QByteArray udp6 = ethernet(local, remote, "86dd") + ipv6(17, udpPorts);
    // Frames that yield a full record report None, including an IPv4 protocol with no transport
    // decoding and a first fragment.
    QTest::newRow("TCP over IPv4") << linkTypeEthernet << tcpFrame << -1 << 0u << SkipReason::None;
    QTest::newRow("UDP over IPv6") << linkTypeEthernet << udp6 << -1 << 0u << SkipReason::None;
    QTest::newRow("ARP") << linkTypeEthernet << arpFrame << -1 << 0u << SkipReason::None;
    QTest::newRow("IPv4 of another protocol") << linkTypeEthernet << padded(ethernet(local, remote, "0800") + ipv4(5, 2))
                                              << -1 << 0u << SkipReason::None;
    QTest::newRow("first fragment") << linkTypeEthernet << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x2000) + udpPorts
                                    << -1 << 0u << SkipReason::None;

    QTest::newRow("802.11") << 105 << tcpFrame << -1 << 0u << SkipReason::UnknownLinkType;
    // 54 captured bytes against 53 on the wire, and a wire length over 1 MiB, are both
    // ImpossibleLength.
    QTest::newRow("more captured than on the wire") << linkTypeEthernet << tcpFrame << -1 << 53u << SkipReason::ImpossibleLength;
    QTest::newRow("longer than any link carries") << linkTypeEthernet << tcpFrame << -1 << (1u << 20) + 1
                                                  << SkipReason::ImpossibleLength;
    // The length check holds for cut captures too: 10 captured bytes against a wire length of 9.
    QTest::newRow("impossible length of a cut frame") << linkTypeEthernet << tcpFrame << 10 << 9u << SkipReason::ImpossibleLength;

    // Link header cuts: nothing captured, 13 bytes of Ethernet, 17 of a tagged frame, 15 of
    // cooked, and 10 of cooked 2.
    QTest::newRow("nothing captured") << linkTypeEthernet << tcpFrame << 0 << 0u << SkipReason::TruncatedLinkHeader;
    QTest::newRow("EtherType cut") << linkTypeEthernet << tcpFrame << 13 << 0u << SkipReason::TruncatedLinkHeader;
    QTest::newRow("VLAN tag cut") << linkTypeEthernet << padded(ethernet(local, remote, "8100") + hex("0001 0800") + ipv4(5, 6))
                                  << 17 << 0u << SkipReason::TruncatedLinkHeader;
    QTest::newRow("cooked protocol cut") << 113 << cooked(0, remote, "0800") + ipv4(5, 6) << 15 << 0u
                                         << SkipReason::TruncatedLinkHeader;
    QTest::newRow("cooked 2 packet type cut") << 276 << cooked2(0, remote, "0800") + ipv4(5, 6) << 10 << 0u
                                              << SkipReason::TruncatedLinkHeader;

    // EtherType 88cc, a third VLAN tag and a raw datagram of version 5 are all neither IP nor ARP.
    QTest::newRow("LLDP") << linkTypeEthernet << padded(ethernet(hex("0180c200000e"), remote, "88cc")) << -1 << 0u
                          << SkipReason::NotIpOrArp;
    QTest::newRow("three VLAN tags") << linkTypeEthernet
                                     << padded(ethernet(local, remote, "88a8") + hex("0001 8100 0002 8100 0003 0800") + ipv4(5, 6))
                                     << -1 << 0u << SkipReason::NotIpOrArp;
    QTest::newRow("raw IP of version 5") << 12 << ipv4(5, 6, 5) + tcpPorts << -1 << 0u << SkipReason::NotIpOrArp;

    // 30 bytes cut the destination address, which spans 30 to 33.
    QTest::newRow("IPv4 addresses cut") << linkTypeEthernet << tcpFrame << 30 << 0u << SkipReason::TruncatedNetworkHeader;
    // The 24-byte header ends at byte 38, so 36 bytes cut its options.
    QTest::newRow("IPv4 options cut") << linkTypeEthernet << ethernet(local, remote, "0800") + ipv4(6, 6) + tcpPorts << 36 << 0u
                                      << SkipReason::TruncatedNetworkHeader;
    // A 16-byte hop-by-hop header starts at 54, so 55 bytes cut its length byte.
    QTest::newRow("IPv6 extension header cut") << linkTypeEthernet
                                               << ethernet(local, remote, "86dd") + ipv6(0, extensionHeader(17, 16) + udpPorts)
                                               << 55 << 0u << SkipReason::TruncatedNetworkHeader;
    // The fragment header spans bytes 54 to 61, which 58 bytes cut.
    QTest::newRow("IPv6 fragment header cut") << linkTypeEthernet
                                              << ethernet(local, remote, "86dd") + ipv6(44, fragmentHeader(17, 0, true) + udpPorts)
                                              << 58 << 0u << SkipReason::TruncatedNetworkHeader;
    QTest::newRow("ARP sender cut") << linkTypeEthernet << arpFrame << 31 << 0u << SkipReason::TruncatedNetworkHeader;
    // Raw link types have no link header, so a raw capture of nothing counts as a cut network
    // header.
    QTest::newRow("raw IP, nothing captured") << 12 << ipv4(5, 6) + tcpPorts << 0 << 0u << SkipReason::TruncatedNetworkHeader;

    // Malformed: the wrong version, a header below 20 bytes (0x44 gives 16), a total length below
    // the header, or more extension headers than are walked.
    QTest::newRow("version 6 under 0800") << linkTypeEthernet << padded(ethernet(local, remote, "0800") + ipv4(5, 6, 6)) << -1
                                          << 0u << SkipReason::MalformedNetworkHeader;
    QTest::newRow("IPv4 header below 20 bytes")
        << linkTypeEthernet << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x44") << -1 << 0u
        << SkipReason::MalformedNetworkHeader;
    QTest::newRow("IPv4 total length below its header")
        << linkTypeEthernet << ethernet(local, remote, "0800") + withIpv4TotalLength(ipv4(5, 17), 19) + udpPorts << -1 << 0u
        << SkipReason::MalformedNetworkHeader;
    QTest::newRow("IPv6 extension chain too long") << linkTypeEthernet
                                                   << ethernet(local, remote, "86dd") + ipv6(0, longExtensionChain()) << -1
                                                   << 0u << SkipReason::MalformedNetworkHeader;

    // ARP for another protocol type has a reason of its own.
    QTest::newRow("ARP for IPv6") << linkTypeEthernet << arpWith("0001 86dd 06 04") << -1 << 0u << SkipReason::OtherArp;

    // Transport cuts: ports cut by a 37-byte capture, by a total length of 22 that leaves two
    // bytes, or an ICMPv6 type cut at byte 54.
    QTest::newRow("UDP ports cut") << linkTypeEthernet << udp4 << 37 << 0u << SkipReason::TruncatedTransportHeader;
    QTest::newRow("IPv4 datagram ends before the ports")
        << linkTypeEthernet << padded(ethernet(local, remote, "0800") + withIpv4TotalLength(ipv4(5, 17), 22) + udpPorts) << -1
        << 0u << SkipReason::TruncatedTransportHeader;
    QTest::newRow("ICMPv6 type cut") << linkTypeEthernet << ethernet(local, remote, "86dd") + ipv6(58, echoRequestV6) << 54
                                     << 0u << SkipReason::TruncatedTransportHeader;

    // Later fragments are valid yet report LaterFragment, the only reason besides None that
    // reasonAgreesWithValidity pairs with valid.
    QTest::newRow("later IPv4 fragment") << linkTypeEthernet
                                         << ethernet(local, remote, "0800") + fragmentedIpv4(17, 0x00b9) + udpPorts << -1 << 0u
                                         << SkipReason::LaterFragment;
    QTest::newRow("later IPv6 fragment") << linkTypeEthernet
                                         << ethernet(local, remote, "86dd") + ipv6(44, fragmentHeader(17, 185, false) + udpPorts)
                                         << -1 << 0u << SkipReason::LaterFragment;
}

// Each way a frame can fail to give a record names itself, so that a count by
// reason can say why frames were skipped.
void tst_FrameDecoder::skipReasons()
{
    QFETCH(int, linkType);
    QFETCH(QByteArray, frame);
    QFETCH(int, captured);
    QFETCH(uint32_t, wireLength);
    QFETCH(SkipReason, reason);
    // A wireLength of 0 in the table falls back in decodeCopy to the frame's size.
    const DecodedPacket packet = decodeCopy(linkType, frame, captured, wireLength).packet;
    QCOMPARE(int(packet.skipReason), int(reason));
    QVERIFY(reasonAgreesWithValidity(packet));
}

void tst_FrameDecoder::addressesKeepNetworkOrder()
{
    DecodedPacket packet;
    // The return value is not checked here, only the stored addresses are. Wire length 62 exceeds
    // the 54 captured bytes.
    decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(tcpFrame.constData()), tcpFrame.size(), 62, packet);
    // The stored IPv4 address keeps the wire's byte order, 0a 00 00 02, rather than a host-order
    // number.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&packet.source.address), 4), hex("0a000002"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&packet.destination.address), 4), hex("0a000001"));
    const QByteArray udp6Frame = ethernet(local, remote, "86dd") + ipv6(17, udpPorts);
    decodeFrame(linkTypeEthernet, reinterpret_cast<const uint8_t *>(udp6Frame.constData()), udp6Frame.size(), 62, packet);
    // IPv6 addresses are likewise stored as their 16 bytes in wire order.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet.source.ipv6.data()), 16),
             hex("20010db8 00000000 00000000 00000002"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet.destination.ipv6.data()), 16),
             hex("20010db8 00000000 00000000 00000001"));
}

void tst_FrameDecoder::icmpNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // Indexed by type from 0 to 18. Types 1, 2, 6 and 7 have no name and read Other.
    const char *names[] = {"Echo Reply", "Other", "Other", "Destination Unreachable", "Source Quench",
                           "Redirect Message", "Other", "Other", "Echo Request", "Router Advertisement",
                           "Router Solicitation", "Time Exceeded", "Parameter Problem", "Timestamp",
                           "Timestamp Reply", "Information Request", "Information Reply", "Address Mask Request",
                           "Address Mask Reply"};
    for (int type = 0; type <= 18; ++type)
        QTest::addRow("type %d", type) << type << names[type];
    // Types 19 to 29 are Other, 30 has a name, and 31 and 255 fall back to Other.
    for (int type = 19; type <= 29; ++type)
        QTest::addRow("type %d", type) << type << "Other";
    QTest::newRow("type 30") << 30 << "Traceroute";
    QTest::newRow("type 31") << 31 << "Other";
    QTest::newRow("type 255") << 255 << "Other";
}

void tst_FrameDecoder::icmpNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    // icmpMessageCode maps the raw type to a code for the given version, and icmpMessageName maps
    // that code to its text.
    QCOMPARE(QString(icmpMessageName(IcmpVersion::V4, icmpMessageCode(IcmpVersion::V4, uint8_t(type)))), name);
}

void tst_FrameDecoder::icmpv6Names_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    const std::pair<int, const char *> named[] = {
        {1, "Destination Unreachable"}, {2, "Packet Too Big"}, {3, "Time Exceeded"}, {4, "Parameter Problem"},
        {128, "Echo Request"}, {129, "Echo Reply"}, {130, "Multicast Listener Query"}, {131, "Multicast Listener Report"},
        {132, "Multicast Listener Done"}, {133, "Router Solicitation"}, {134, "Router Advertisement"},
        {135, "Neighbor Solicitation"}, {136, "Neighbor Advertisement"}, {137, "Redirect"}, {143, "MLDv2 Report"}};
    for (const auto &[type, name] : named)
        QTest::addRow("type %d", type) << type << name;
    // Unnamed types beside the named ones and at both ends of the byte range, so the lookup is
    // checked at its edges.
    for (int type : {0, 5, 8, 100, 127, 138, 142, 144, 255})
        QTest::addRow("type %d", type) << type << "Other";
}

void tst_FrameDecoder::icmpv6Names()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(QString(icmpMessageName(IcmpVersion::V6, icmpMessageCode(IcmpVersion::V6, uint8_t(type)))), name);
}

void tst_FrameDecoder::formatters()
{
    const MacAddress mac{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}};
    const uint8_t ip[] = {192, 168, 0, 1};
    const uint8_t wide[] = {255, 0, 10, 100};
    // MACs print as upper-case hex pairs joined by dashes, and a default MacAddress prints as an
    // empty string.
    QCOMPARE(macText(mac), std::string("00-1A-2B-3C-4D-5E"));
    QCOMPARE(macText(MacAddress()), std::string());
    // IPv4 prints dotted decimal without leading zeros across the byte range, 0 through 255.
    QCOMPARE(addressText(AddressFamily::Ipv4, ip), std::string("192.168.0.1"));
    QCOMPARE(addressText(AddressFamily::Ipv4, wide), std::string("255.0.10.100"));
}

void tst_FrameDecoder::ipv6Text_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QString>("text");
    QTest::newRow("unspecified") << hex("00000000 00000000 00000000 00000000") << "::";
    QTest::newRow("loopback") << hex("00000000 00000000 00000000 00000001") << "::1";
    QTest::newRow("trailing zeros") << hex("00010000 00000000 00000000 00000000") << "1::";
    QTest::newRow("lower case, no leading zeros") << hex("FE800000 00000000 02AA00FF FE289C5A") << "fe80::2aa:ff:fe28:9c5a";
    // A single zero group stays as 0 and is not shortened to ::.
    QTest::newRow("one zero group stays") << hex("20010db8 00000001 00010001 00010001") << "2001:db8:0:1:1:1:1:1";
    // Runs of two and three zero groups: only the three-group run becomes ::.
    QTest::newRow("longest run shortened") << hex("20010000 00000001 00000000 00000001") << "2001:0:0:1::1";
    // With two runs of equal length, the first becomes ::.
    QTest::newRow("first of equal runs") << hex("20010db8 00000000 00010000 00000001") << "2001:db8::1:0:0:1";
    // After ::ffff the last 32 bits print dotted.
    QTest::newRow("IPv4-mapped") << hex("00000000 00000000 0000ffff c0000201") << "::ffff:192.0.2.1";
    QTest::newRow("no zeros") << hex("20010db8 aaaabbbb ccccdddd eeeeffff") << "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    // Six zero groups before a 32-bit tail print it dotted, but ::2 and ::ffff, whose seventh
    // group is zero, stay hex.
    QTest::newRow("IPv4-compatible") << hex("00000000 00000000 00000000 01020304") << "::1.2.3.4";
    QTest::newRow("only the last group") << hex("00000000 00000000 00000000 00000002") << "::2";
    QTest::newRow("only the last group ffff") << hex("00000000 00000000 00000000 0000ffff") << "::ffff";
    // Any other prefix before a 32-bit tail keeps hex.
    QTest::newRow("translated prefix stays hex") << hex("0064ff9b 00000000 00000000 01020304") << "64:ff9b::102:304";
    // A zero run at the end prints as a trailing ::.
    QTest::newRow("zero run at the end") << hex("00010000 00000002 00000000 00000000") << "1:0:0:2::";
}

void tst_FrameDecoder::ipv6Text()
{
    QFETCH(QByteArray, octets);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(addressText(AddressFamily::Ipv6, reinterpret_cast<const uint8_t *>(octets.constData()))), text);
}

// Addresses rich in zero groups and IPv4-like tails, where the shortening
// rules decide, against the C library's formatting.
void tst_FrameDecoder::ipv6TextAsTheCLibrary()
{
    // A fixed seed makes the 20000 addresses the same on every run.
    std::mt19937 random(7);
    // Picks 0 to 6 index this list, four of them zero, and pick 7 draws a random group, so about
    // half the groups are zero and zero runs of every length arise.
    const uint16_t groupChoices[] = {0, 0, 0, 0, 1, 0xffff, 0x0db8};
    for (int n = 0; n < 20000; ++n) {
        uint8_t octets[16];
        for (int i = 0; i < 8; ++i) {
            const unsigned pick = random() % 8;
            const uint16_t group = pick < 7 ? groupChoices[pick] : uint16_t(random());
            octets[2 * i] = uint8_t(group >> 8);
            octets[2 * i + 1] = uint8_t(group);
        }
        char expected[INET6_ADDRSTRLEN];
        // inet_ntop from <arpa/inet.h> writes the expected text, and INET6_ADDRSTRLEN holds any
        // IPv6 address it can produce.
        QVERIFY(inet_ntop(AF_INET6, octets, expected, sizeof expected));
        QCOMPARE(addressText(AddressFamily::Ipv6, octets), std::string(expected));
    }
}

// Runs the slots without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_FrameDecoder)
#include "tst_framedecoder.moc"
