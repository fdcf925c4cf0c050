#include "resolver/hostnameresolver.h"

#include "resolver/reverselookup.h"

#include <cctype>

namespace {

bool endsWithBroadcastSuffix(const std::string &address)
{
    static const std::string suffix = ".255";
    return address.size() >= suffix.size()
        && address.compare(address.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void toLowerInPlace(std::string &text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

HostNameResolver::HostNameResolver(const std::atomic_bool *stopRequested,
                                   ReverseLookupSettings settings)
    : stopRequested(stopRequested), settings(std::move(settings))
{
}

HostNameResolver::~HostNameResolver() = default;

bool HostNameResolver::resolve(const std::string &address, std::string &name)
{
    if (endsWithBroadcastSuffix(address)) {
        name = address;
        return false;
    }
    const auto known = cache.find(address);
    if (known != cache.end()) {
        name = known->second;
        return true;
    }

    name.clear();
    const bool found = ReverseLookup(settings, stopRequested).resolveAddress(address, name);
    toLowerInPlace(name);
    if (name.empty())
        name = address;
    // Failures are remembered too, so an address without a name is asked once.
    cache.emplace(address, name);
    return found;
}
