/*
 * Builds the list of this machine's network adapters on Linux. SystemAdapterSource walks
 * getifaddrs and merges its entries by interface name, one NetworkAdapter each. From them it takes
 * the link-layer address, the first IPv4 address and all IPv6 addresses, then describes each
 * adapter from ioctl answers on a socket. takeInventory then upper-cases hardware addresses and
 * sets active from isUsableAddress. The work sits behind AdapterSource, so another source can
 * stand in for the system.
 */
#include "inventory/networkadapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string hardwareAddressText(const sockaddr_ll &link)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Reads the reported length, but never past sll_addr. For example, bytes 00 1a 2b give
    // "00-1A-2B"; a length of zero gives an empty text.
    for (unsigned i = 0; i < link.sll_halen && i < sizeof link.sll_addr; ++i) {
        if (i > 0)
            text += '-';
        // High nibble first, then low nibble.
        text += digits[link.sll_addr[i] >> 4];
        text += digits[link.sll_addr[i] & 0x0f];
    }
    return text;
}

// What the kernel says about an interface, asked through a socket so that the
// answer comes from the caller's network namespace (sysfs shows only the one
// it was mounted in).
struct InterfaceFacts
{
    // Stays -1 unless SIOCGIFHWADDR answers; otherwise it holds an ARPHRD_ value.
    int hardwareType = -1;
    std::string driver;
    bool onBus = false; // a physical device: the driver names the bus it sits on
    bool wireless = false;
};

InterfaceFacts askKernel(const std::string &name)
{
    InterfaceFacts facts;
    // Any failed call leaves its facts at their defaults. With none answered, adapterKind falls
    // back to "Network adapter".
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return facts;
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes keeps the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0)
        facts.hardwareType = request.ifr_hwaddr.sa_family;

    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    // ifr_data shares the request's union with ifr_hwaddr, so the hardware type must be read
    // before this line.
    request.ifr_data = reinterpret_cast<char *>(&info);
    if (ioctl(fd, SIOCETHTOOL, &request) == 0) {
        facts.driver.assign(info.driver, strnlen(info.driver, sizeof info.driver));
        facts.onBus = info.bus_info[0] != '\0';
    }
    // Wireless extensions answer this for every Wi-Fi interface, also without sysfs.
    facts.wireless = ioctl(fd, SIOCGIWNAME, &request) == 0;
    close(fd);
    return facts;
}

std::string adapterKind(const InterfaceFacts &facts)
{
    // The first matching check wins. Wireless comes before the driver checks, so a Wi-Fi interface
    // is never called virtual. A bridge driver with no bus is named "Bridge" before the virtual
    // check can claim it.
    if (facts.hardwareType == ARPHRD_LOOPBACK)
        return "Loopback adapter";
    // Tun devices and WireGuard: raw IP, no hardware address.
    if (facts.hardwareType == ARPHRD_NONE)
        return "Tunnel adapter";
    if (facts.wireless)
        return "Wireless adapter";
    if (facts.driver == "bridge")
        return "Bridge";
    if (!facts.driver.empty() && !facts.onBus)
        return "Virtual adapter";
    if (facts.hardwareType == ARPHRD_ETHER)
        return "Ethernet adapter";
    return "Network adapter";
}

std::string describeAdapter(const std::string &name)
{
    const InterfaceFacts facts = askKernel(name);
    std::string description = adapterKind(facts);
    // The driver is added in parentheses except for loopback; a bridge becomes "Bridge (bridge)".
    if (!facts.driver.empty() && facts.hardwareType != ARPHRD_LOOPBACK)
        description += " (" + facts.driver + ")";
    return description;
}

// A linear search by name. The returned pointer is valid only until the next append, so it is used
// before the next call.
NetworkAdapter *findOrAppend(std::vector<NetworkAdapter> &adapters, const char *name)
{
    auto it = std::find_if(adapters.begin(), adapters.end(), [name](const NetworkAdapter &a) { return a.id == name; });
    if (it != adapters.end())
        return &*it;
    adapters.push_back(NetworkAdapter());
    adapters.back().id = name;
    return &adapters.back();
}

class SystemAdapterSource : public AdapterSource
{
public:
    std::vector<NetworkAdapter> listAdapters() const override
    {
        ifaddrs *list = nullptr;
        // When getifaddrs fails, the result is an empty list.
        if (getifaddrs(&list) != 0)
            return {};
        std::vector<NetworkAdapter> adapters;
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            // Entries without an address are skipped, so an interface that has only such entries
            // never appears.
            if (!entry->ifa_addr || !entry->ifa_name)
                continue;
            NetworkAdapter *adapter = findOrAppend(adapters, entry->ifa_name);
            // Each entry of the interface sets this again; the flags of the last entry stand.
            adapter->up = (entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
            // IPv4 is taken only while ipAddress is empty, which keeps the first address; every
            // IPv6 address is appended.
            if (entry->ifa_addr->sa_family == AF_PACKET)
                adapter->macAddress = hardwareAddressText(*reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr));
            else if (entry->ifa_addr->sa_family == AF_INET && adapter->ipAddress.empty())
                adapter->ipAddress = ipv4Text(*reinterpret_cast<const sockaddr_in *>(entry->ifa_addr));
            else if (entry->ifa_addr->sa_family == AF_INET6)
                adapter->ipv6Addresses.push_back(ipv6Text(*reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)));
        }
        freeifaddrs(list);
        // Runs after the list is freed, because it needs only the name. It opens one socket per
        // adapter.
        for (NetworkAdapter &adapter : adapters)
            adapter.description = describeAdapter(adapter.id);
        return adapters;
    }

private:
    static std::string ipv4Text(const sockaddr_in &address)
    {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        return text;
    }

    static std::string ipv6Text(const sockaddr_in6 &address)
    {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
        return text;
    }
};

} // namespace

bool isUsableAddress(const std::string &address)
{
    return !address.empty() && address.find("127.0.0.") == std::string::npos && address != "0.0.0.0";
}

std::shared_ptr<const AdapterSource> systemAdapterSource()
{
    return std::make_shared<SystemAdapterSource>();
}

std::vector<NetworkAdapter> takeInventory(const AdapterSource &source)
{
    std::vector<NetworkAdapter> adapters = source.listAdapters();
    for (NetworkAdapter &adapter : adapters) {
        // Applied to every source, so a source that lists lower-case hex still yields upper case.
        std::transform(adapter.macAddress.begin(), adapter.macAddress.end(), adapter.macAddress.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        adapter.active = isUsableAddress(adapter.ipAddress);
    }
    return adapters;
}
