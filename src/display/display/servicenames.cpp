/*
 * Reads a services database into names keyed by a 32-bit number, with the protocol in the high
 * half and the port in the low half. fromFile reads the whole file into memory for fromText, which
 * strips each line's comment and hands it to addLine. The map holds an index into the names
 * vector.
 */
#include "display/servicenames.h"

#include <fstream>
#include <sstream>

namespace {

uint16_t protocolNumberOf(const std::string& name)
{
    if (name == "tcp")
        return 6;
    if (name == "udp")
        return 17;
    return 0;
}

bool isServiceName(const std::string& name)
{
    // Accepted names are 1 to 64 printable ASCII characters, with no space.
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

} // namespace

ServiceNames ServiceNames::fromFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return fromText(text.str());
}

ServiceNames ServiceNames::fromText(const std::string& text)
{
    ServiceNames services;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        services.addLine(line.substr(0, line.find('#')));
    return services;
}

void ServiceNames::addLine(const std::string& line)
{
    std::istringstream fields(line);
    std::string name;
    std::string portAndProtocol;
    if (!(fields >> name >> portAndProtocol) || !isServiceName(name))
        return;
    const size_t slash = portAndProtocol.find('/');
    // At most five digits keep the sum within unsigned. For example, "99999/tcp" gives 99999,
    // which the range check then rejects.
    if (slash == 0 || slash == std::string::npos || slash > 5)
        return;
    unsigned port = 0;
    for (size_t i = 0; i < slash; ++i) {
        const char digit = portAndProtocol[i];
        if (digit < '0' || digit > '9')
            return;
        port = port * 10 + unsigned(digit - '0');
    }
    // Any protocol but tcp or udp, such as "ddp", gives 0, and the line is dropped.
    const uint16_t protocol = protocolNumberOf(portAndProtocol.substr(slash + 1));
    if (protocol == 0 || port > 65535)
        return;
    // The first entry of a port is its registered name; later lines are aliases.
    if (nameOfPort.emplace(keyOf(protocol, uint16_t(port)), uint32_t(names.size())).second)
        names.push_back(name);
}

const char* ServiceNames::name(uint16_t protocol, uint16_t port) const
{
    const auto found = nameOfPort.find(keyOf(protocol, port));
    return found == nameOfPort.end() ? nullptr : names[found->second].c_str();
}

void ServiceNames::forEach(const std::function<void(uint16_t, uint16_t, const std::string&)>& visit) const
{
    for (const auto& [key, name] : nameOfPort)
        visit(uint16_t(key >> 16), uint16_t(key), names[name]);
}
