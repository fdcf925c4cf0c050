/*
 * Turns one search term into a query and, when the term is nothing but digits, a port number. For
 * a text term it also gathers the TCP and UDP ports whose service names the text matches. The
 * constructor collects and sorts those port lists once, so namesPort can answer for each row with
 * a binary search. Text matching goes through the query only while isText() holds.
 */
#include "filtermodel/rowsearch.h"

#include "display/servicenames.h"

#include <algorithm>

namespace {

// Protocol numbers of TCP and UDP, as the service table hands them to forEach.
constexpr uint16_t tcp = 6;
constexpr uint16_t udp = 17;

} // namespace

RowSearch::RowSearch(const QString& text, const ServiceNames* services)
    : query(text.toUtf8().toStdString())
    , wantedPort(portIn(text.trimmed()))
{
    // A non-text term, or a missing service table, gathers no ports; both lists stay empty and
    // namesPort then answers false.
    if (!isText() || !services)
        return;
    services->forEach([this](uint16_t protocol, uint16_t port, const std::string& name) {
        if ((protocol == tcp || protocol == udp) && query.matchesText(name))
            (protocol == tcp ? tcpPorts : udpPorts).push_back(port);
    });
    // Sorted for the binary_search in namesPort.
    std::sort(tcpPorts.begin(), tcpPorts.end());
    std::sort(udpPorts.begin(), udpPorts.end());
}

// Decimal digits alone, as the cells write ports.
std::optional<uint16_t> RowSearch::portIn(const QString& text)
{
    // A port has at most five digits, and checking the length first also keeps the int below from
    // overflowing: "65536" passes here, reads as 65536 and is refused at the end.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Leading zeros are accepted: "0080" reads as 80.
        port = port * 10 + (c.unicode() - '0');
    }
    return port <= 65535 ? std::optional<uint16_t>(uint16_t(port)) : std::nullopt;
}

bool RowSearch::matchesText(std::string_view text) const
{
    return isText() && query.matchesText(text);
}

bool RowSearch::matchesAnyText(const std::vector<std::string>& texts) const
{
    return isText() && std::any_of(texts.begin(), texts.end(), [this](const std::string& text) {
        return query.matchesText(text);
    });
}

const std::vector<uint16_t>& RowSearch::namedPorts(uint16_t protocol) const
{
    // Other protocols name no ports; the empty list is static so the returned reference stays
    // valid.
    static const std::vector<uint16_t> none;
    return protocol == tcp ? tcpPorts : protocol == udp ? udpPorts : none;
}

bool RowSearch::namesPort(uint16_t protocol, uint16_t port) const
{
    const std::vector<uint16_t>& ports = namedPorts(protocol);
    return std::binary_search(ports.begin(), ports.end(), port);
}
