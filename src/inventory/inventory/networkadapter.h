#pragma once

#include <memory>
#include <string>
#include <vector>

// One adapter of this machine.
struct NetworkAdapter
{
    std::string id;          // interface name; also the capture device name
    std::string description; // what a person reads in the adapter dialog
    std::string ipAddress;   // first IPv4 address, dotted decimal; empty when none
    std::vector<std::string> ipv6Addresses; // every IPv6 address, in the system's order
    bool active = false;     // ipAddress is usable: a capture may start here by default
    bool up = false;         // up and with a link: its frames can be captured
    std::string macAddress;  // upper-case hex pairs joined by "-"; empty for a tunnel (raw IP)
};

// True when the text is not empty, holds no "127.0.0." and is not "0.0.0.0".
bool isUsableAddress(const std::string &address);

// Where the inventory comes from. The system's source reads getifaddrs and
// asks the kernel through ioctls; tests hand the engine a scripted one.
class AdapterSource
{
public:
    virtual ~AdapterSource() = default;
    // Adapters in the order the system lists them, `active` not yet computed.
    virtual std::vector<NetworkAdapter> listAdapters() const = 0;
};

std::shared_ptr<const AdapterSource> systemAdapterSource();

// The source's adapters in its order, hardware addresses in upper case, each
// marked active when its IPv4 address is usable.
std::vector<NetworkAdapter> takeInventory(const AdapterSource &source);
