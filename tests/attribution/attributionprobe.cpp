// Attributes one flow through a real Attributor and prints its label, so
// tst_flowresolver can run the attribution as another user:
//
//   attributionprobe tcp|udp LOCAL-ADDRESS LOCAL-PORT REMOTE-ADDRESS REMOTE-PORT
#include "attribution/attributor.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    FlowKey key;
    key.protocol = std::string(argv[1]) == "udp" ? FlowKey::Protocol::Udp : FlowKey::Protocol::Tcp;
    key.ipVersion = std::string(argv[2]).find(':') == std::string::npos ? 4 : 6;
    const int family = key.ipVersion == 6 ? AF_INET6 : AF_INET;
    if (inet_pton(family, argv[2], key.localAddress.data()) != 1
        || inet_pton(family, argv[4], key.remoteAddress.data()) != 1)
        return 2;
    key.localPort = uint16_t(std::atoi(argv[3]));
    key.remotePort = uint16_t(std::atoi(argv[5]));

    std::promise<std::string> label;
    Attributor attributor([&label](const FlowKey &, const Attribution &attribution) {
        label.set_value(attributionLabel(attribution));
    });
    attributor.request(key);
    std::puts(label.get_future().get().c_str());
    return 0;
}
