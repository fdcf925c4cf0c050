#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

// Where and how long reverse look-ups ask. The program uses the defaults (the
// system's resolver configuration and hosts file, five seconds); tests point
// the resolver at their own DNS server and shorten the bound.
struct ReverseLookupSettings
{
    std::string servers;               // "" = from the system; else c-ares' "host:port,..." form
    bool consultHostsFile = true;
    std::chrono::seconds bound{5};     // deadline = start second + bound
};

// Turns IPv4 address texts into lower-case host names, at most one look-up per
// address for the resolver's life. A look-up gives up at its bound or as soon
// as the stop flag is set, and then yields the address itself.
class HostNameResolver
{
public:
    explicit HostNameResolver(const std::atomic_bool *stopRequested = nullptr,
                              ReverseLookupSettings settings = {});
    ~HostNameResolver();

    HostNameResolver(const HostNameResolver &) = delete;
    HostNameResolver &operator=(const HostNameResolver &) = delete;

    // Writes the text to show for address into name; true when it came from
    // the cache or a look-up found a name.
    bool resolve(const std::string &address, std::string &name);

private:
    const std::atomic_bool *stopRequested;
    ReverseLookupSettings settings;
    std::unordered_map<std::string, std::string> cache;
};
