#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// The registered service names of TCP and UDP ports, as the system's services
// database lists them (netbase's /etc/services on Debian). Read once; a
// look-up is one hash probe, so naming a port costs the same for every row.
class ServiceNames
{
public:
    ServiceNames() = default;
    // A missing or unreadable file gives no names: ports then show as numbers.
    static ServiceNames fromFile(const std::string& path = "/etc/services");
    // Entries in the file's own syntax: "name port/protocol [aliases] [# comment]".
    static ServiceNames fromText(const std::string& text);

    // The name registered for the port under an IP protocol number (6 TCP,
    // 17 UDP); null when there is none.
    const char* name(uint16_t protocol, uint16_t port) const;
    bool empty() const { return names.empty(); }
    // Calls visit(protocol, port, name) once for every named port, in no order.
    void forEach(const std::function<void(uint16_t protocol, uint16_t port, const std::string& name)>& visit) const;

private:
    void addLine(const std::string& line);
    static uint32_t keyOf(uint16_t protocol, uint16_t port) { return uint32_t(protocol) << 16 | port; }

    std::vector<std::string> names;
    std::unordered_map<uint32_t, uint32_t> nameOfPort;
};
