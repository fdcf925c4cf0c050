/*
 * Builds capture filter strings in pcap filter syntax. conversationCaptureFilter joins a protocol
 * term with one or two host terms. For TCP or UDP only, it adds a port clause in which runs of
 * consecutive ports collapse into portrange terms.
 */
#include "display/capturefilter.h"

#include <algorithm>

namespace {

std::string protocolTerm(uint16_t protocol, bool ipv6)
{
    switch (protocol) {
    case 1: return "icmp";
    case 6: return "tcp";
    case 17: return "udp";
    case 58: return "icmp6";
    // 256 lies past every 8-bit IP protocol number, and here it maps to arp.
    case 256: return "arp";
    default: return (ipv6 ? "ip6 proto " : "ip proto ") + std::to_string(protocol);
    }
}

// "port 53", "portrange 1000-1010", joined by "or".
std::vector<std::string> portTerms(std::vector<uint16_t> ports)
{
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::vector<std::string> terms;
    // Example: {443, 80, 82, 81, 80} sorts and dedups to 80, 81, 82, 443, which gives "portrange
    // 80-82" and "port 443".
    for (size_t first = 0; first < ports.size();) {
        size_t last = first;
        // The sum is computed in int, so 65535 + 1 does not wrap to 0 and match a following port.
        while (last + 1 < ports.size() && ports[last + 1] == ports[last] + 1)
            ++last;
        terms.push_back(last == first ? "port " + std::to_string(ports[first])
                                      : "portrange " + std::to_string(ports[first]) + "-" + std::to_string(ports[last]));
        first = last + 1;
    }
    return terms;
}

std::string joined(const std::vector<std::string>& terms, const char* separator)
{
    std::string text;
    for (const std::string& term : terms)
        text += (text.empty() ? "" : separator) + term;
    return text;
}

} // namespace

std::string hostCaptureFilter(const std::string& address)
{
    return "host " + address;
}

std::string conversationCaptureFilter(uint16_t protocol, bool ipv6, const std::string& addressA,
                                      const std::string& addressB, std::vector<uint16_t> ports)
{
    std::string filter = protocolTerm(protocol, ipv6) + " and host " + addressA;
    // When both sides are the same address, only one host term is written.
    if (addressB != addressA)
        filter += " and host " + addressB;
    if (protocol != 6 && protocol != 17)
        return filter;
    const std::vector<std::string> terms = portTerms(std::move(ports));
    // With no ports, or more terms than portTermLimit, the port clause is dropped and the filter
    // matches more traffic.
    if (terms.empty() || terms.size() > portTermLimit)
        return filter;
    return filter + (terms.size() == 1 ? " and " + terms[0] : " and (" + joined(terms, " or ") + ")");
}
