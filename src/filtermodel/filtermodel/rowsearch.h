#pragma once

#include "display/searchquery.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ServiceNames;

// A term of the search box, made ready once for every row it is matched against:
// an address block, a port (a text of digits alone, matched by number), or a
// text matched without regard to case against addresses, host names and the
// service names of ports. A row then compares numbers, or looks its ports up
// among the few whose names the text matches, instead of making texts.
class RowSearch
{
public:
    RowSearch() = default;
    // Without services, no port matches by its name.
    RowSearch(const QString& text, const ServiceNames* services);

    bool isEmpty() const { return query.isEmpty(); }
    bool isAddressBlock() const { return query.isAddressBlock(); }
    // For an address block: bytes holds 4 bytes (IPv4) or 16 (IPv6).
    bool matchesAddress(bool ipv6, const uint8_t* bytes) const { return query.matchesAddress(ipv6, bytes); }
    std::optional<uint16_t> port() const { return wantedPort; }
    // For a text, neither a block nor a port; UTF-8.
    bool matchesText(std::string_view text) const;
    // Whether it matches any of the texts (a row's program names).
    bool matchesAnyText(const std::vector<std::string>& texts) const;
    // The ports of TCP (6) or UDP (17) whose service names the text matches, in order.
    const std::vector<uint16_t>& namedPorts(uint16_t protocol) const;
    bool namesPort(uint16_t protocol, uint16_t port) const;

private:
    static std::optional<uint16_t> portIn(const QString& text);
    bool isText() const { return !isEmpty() && !isAddressBlock() && !wantedPort; }

    SearchQuery query;
    std::optional<uint16_t> wantedPort;
    std::vector<uint16_t> tcpPorts;
    std::vector<uint16_t> udpPorts;
};
