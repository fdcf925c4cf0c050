#pragma once

#include "resolver/hostnameresolver.h"

#include <atomic>
#include <ctime>
#include <string>

struct ares_channeldata;
struct hostent;

// True when text may be shown as a host name: dot-separated labels of ASCII
// letters, digits, hyphens and underscores, 1 to 63 bytes each, no hyphen at
// either end of a label, at most 253 bytes in all. Names come from the network,
// so anything else (control bytes, spaces, bytes above 127) is refused.
bool isValidHostName(const std::string &text);

// One reverse look-up on a c-ares channel of its own, driven on the calling
// thread; an instance serves one look-up. The channel lives only as long as
// the instance, so an answer that comes after the wait ended is dropped with it.
class ReverseLookup
{
public:
    ReverseLookup(const ReverseLookupSettings &settings, const std::atomic_bool *stopRequested);
    ~ReverseLookup();

    ReverseLookup(const ReverseLookup &) = delete;
    ReverseLookup &operator=(const ReverseLookup &) = delete;

    // Asks for the name of a dotted-decimal IPv4 address and waits until the
    // answer, the bound or the stop request. Writes the name (empty when none
    // came) and returns true when a valid host name was obtained.
    bool resolveAddress(const std::string &address, std::string &name);

private:
    bool openChannel();
    void waitForAnswer(std::time_t deadline);
    bool shouldGiveUp(std::time_t deadline) const;
    void processSocketEvents();
    static void onHostEntry(void *self, int status, int timeouts, struct hostent *host);

    ReverseLookupSettings settings;
    const std::atomic_bool *stopRequested;
    ares_channeldata *channel = nullptr;
    bool pending = false;
    std::string hostName;
};
