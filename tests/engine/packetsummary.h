/*
 * Builds one comma-joined line from a DecodedPacket so tests can compare whole records as text. A
 * labelled part is added only for a field that differs from zero, false or empty. Addresses print
 * as their text. When the stored number or octets disagree with that text, the raw IPv4 bytes or
 * an "ipv6 octets" marker are put in front of it.
 */
#pragma once

#include "engine/decodedpacket.h"

#include <QString>
#include <QStringList>

#include <algorithm>

// One line naming every field of a record that is not in the empty state, so
// a comparison also catches whatever a frame left behind.
inline QString summarize(const DecodedPacket &p)
{
    QStringList parts;
    auto text = [](const std::string &s) { return QString::fromStdString(s); };
    // A local MAC gets a trailing "*", so two records that differ only in isLocal still summarize
    // differently.
    auto mac = [&](const MacAddress &m) { return text(m.text) + (m.isLocal ? "*" : ""); };
    auto address = [&](const IpAddressField &f) {
        const bool ipv6Octets = std::any_of(f.ipv6.begin(), f.ipv6.end(), [](uint8_t octet) { return octet != 0; });
        // IPv6 octets are set but the text has no colon, so the bytes and the text disagree and
        // the marker shows it.
        if (ipv6Octets && f.text.find(':') == std::string::npos)
            return "ipv6 octets|" + text(f.text);
        // Reads address one byte at a time in memory order and prints them dotted, the form it is
        // then compared with the text in.
        const auto *o = reinterpret_cast<const unsigned char *>(&f.address);
        const QString raw = QString("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3]);
        const bool ipv6Text = f.address == 0 && f.text.find(':') != std::string::npos;
        return raw == text(f.text) || (f.address == 0 && f.text.empty()) || ipv6Text ? text(f.text)
                                                                                  : raw + "|" + text(f.text);
    };
    if (p.valid)
        parts << "valid";
    if (!p.sourceMac.text.empty() || !p.destinationMac.text.empty() || p.sourceMac.isLocal || p.destinationMac.isLocal)
        parts << "mac " + mac(p.sourceMac) + ">" + mac(p.destinationMac);
    if (p.etherType)
        parts << QString("type %1").arg(p.etherType, 4, 16, QChar('0'));
    if (p.isArp)
        parts << "arp";
    if (p.arpSender.address || p.arpTarget.address || !p.arpSender.text.empty() || !p.arpTarget.text.empty())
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
    if (p.source.address || p.destination.address || !p.source.text.empty() || !p.destination.text.empty())
        parts << "addr " + address(p.source) + ">" + address(p.destination);
    if (p.icmp.type || !p.icmp.typeName.empty())
        parts << QString("icmp %1 %2").arg(p.icmp.type).arg(text(p.icmp.typeName));
    if (p.ports.source || p.ports.destination)
        parts << QString("ports %1>%2").arg(p.ports.source).arg(p.ports.destination);
    const FragmentSummary &fragment = p.fragment;
    // Example: a later fragment with more to follow, id 7 and protocol 17, reads "frag later+more
    // id 7 proto 17". A first fragment with every other field zero adds no part at all.
    if (fragment.later || fragment.moreFragments || fragment.identification || fragment.protocol)
        parts << QString("frag %1%2 id %3 proto %4")
                     .arg(fragment.later ? "later" : "first", fragment.moreFragments ? "+more" : "")
                     .arg(fragment.identification)
                     .arg(fragment.protocol);
    if (p.length)
        parts << QString("len %1").arg(p.length);
    return parts.join(", ");
}
