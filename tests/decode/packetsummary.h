/*
 * Builds one comma-separated line from a DecodedPacket. It lists only the fields that differ from
 * zero, false or empty, each under a short tag. Two records can then be compared as strings, and
 * any value a previous frame left behind in a reused record shows up in the text.
 */
#pragma once

#include "decode/decodedtext.h"

#include <QString>
#include <QStringList>

#include <algorithm>

// One line naming every field of a record that is not in the empty state, so
// a comparison also catches whatever a frame left behind.
inline QString summarize(const DecodedPacket &p)
{
    QStringList parts;
    auto text = [](const std::string &s) { return QString::fromStdString(s); };
    // Appends "*" when isLocal is set, so two records that differ only in that flag still give
    // different text.
    auto mac = [&](const MacAddress &m) { return text(macText(m)) + (m.isLocal ? "*" : ""); };
    auto isZero = [](const auto &bytes) { return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }); };
    // Both forms where both hold bytes: one of them is left over.
    auto address = [&](const IpAddressField &f) {
        QStringList forms;
        // A non-zero IPv4 word gives the dotted form, and non-zero IPv6 bytes give the IPv6 form;
        // when both hold bytes they are joined with '|'.
        if (f.address)
            forms << text(ipv4Text(f));
        if (!isZero(f.ipv6))
            forms << text(ipv6Text(f));
        return forms.join('|');
    };
    auto hasAddress = [&](const IpAddressField &f) { return f.address || !isZero(f.ipv6); };
    if (p.valid)
        parts << "valid";
    // The isLocal flags are tested as well, because a flag left set on an all-zero address would
    // otherwise be hidden.
    if (!isZero(p.sourceMac.bytes) || !isZero(p.destinationMac.bytes) || p.sourceMac.isLocal || p.destinationMac.isLocal)
        parts << "mac " + mac(p.sourceMac) + ">" + mac(p.destinationMac);
    // Zero-padded four-digit hexadecimal, so an etherType of 0x800 reads "type 0800".
    if (p.etherType)
        parts << QString("type %1").arg(p.etherType, 4, 16, QChar('0'));
    if (p.isArp)
        parts << "arp";
    if (hasAddress(p.arpSender) || hasAddress(p.arpTarget))
        parts << "arp " + address(p.arpSender) + ">" + address(p.arpTarget);
    if (p.ip.version || p.ip.headerLength)
        parts << QString("ip v%1 hl %2").arg(p.ip.version).arg(p.ip.headerLength);
    if (p.isIpv4)
        parts << "ipv4";
    if (p.isIpv6)
        parts << "ipv6";
    if (p.ip.protocol)
        parts << QString("proto %1").arg(p.ip.protocol);
    if (p.ip.isIcmp || p.ip.isTcp || p.ip.isUdp)
        parts << (p.ip.isIcmpv6 ? "icmpv6" : p.ip.isIcmp ? "icmp" : p.ip.isTcp ? "tcp" : "udp");
    if (p.ip.isIcmpv6 && !p.ip.isIcmp)
        parts << "icmpv6 without icmp";
    if (hasAddress(p.source) || hasAddress(p.destination))
        parts << "addr " + address(p.source) + ">" + address(p.destination);
    if (p.icmp.type)
        parts << QString("icmp %1 %2").arg(p.icmp.type).arg(text(icmpName(p)));
    if (p.ports.source || p.ports.destination)
        parts << QString("ports %1>%2").arg(p.ports.source).arg(p.ports.destination);
    const FragmentSummary &fragment = p.fragment;
    // Printed only when some fragment field is set, for example "frag later+more id 5 proto 17";
    // the first arg() fills both %1 and %2.
    if (fragment.later || fragment.moreFragments || fragment.identification || fragment.protocol)
        parts << QString("frag %1%2 id %3 proto %4")
                     .arg(fragment.later ? "later" : "first", fragment.moreFragments ? "+more" : "")
                     .arg(fragment.identification)
                     .arg(fragment.protocol);
    if (p.length)
        parts << QString("len %1").arg(p.length);
    // An empty string means the record is entirely in its empty state.
    return parts.join(", ");
}
