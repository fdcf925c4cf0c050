#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

struct ares_channeldata;
struct hostent;

// Where and how long reverse look-ups ask. The program uses the defaults (the
// system's resolver configuration and hosts file, five seconds); tests point
// the resolver at their own DNS server and shorten the bound.
struct ReverseLookupSettings
{
    std::string servers;                       // "" = from the system; else c-ares' "host:port,..." form
    bool consultHostsFile = true;
    std::chrono::milliseconds bound{5000};     // from when an address was first asked about
    // What the bound is counted on, read on the asking thread and on the
    // resolver's. Tests move a clock of their own by hand; the resolver sees
    // such a move at its next wake-up, a second later at the latest.
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// True when text may be shown as a host name: dot-separated labels of ASCII
// letters, digits, hyphens and underscores, 1 to 63 bytes each, no hyphen at
// either end of a label, at most 253 bytes in all, neither only digits and
// dots nor any text the C library parses as an address (inet_aton's octal,
// hex and short forms included): such a name would pose as another host's
// address. Names come from the network, so anything else (control bytes,
// spaces, bytes above 127) is refused.
bool isValidHostName(const std::string &text);

// Many reverse look-ups in flight on one c-ares channel, driven by one thread.
// Answers are handed to the callback as (address, valid host name or "");
// every query ends with exactly one call, at the latest when the channel is
// destroyed.
class ReverseLookup
{
public:
    using Answer = std::function<void(const std::string &address, const std::string &name)>;

    ReverseLookup(const ReverseLookupSettings &settings, Answer answer);
    ~ReverseLookup();

    ReverseLookup(const ReverseLookup &) = delete;
    ReverseLookup &operator=(const ReverseLookup &) = delete;

    // Starts a look-up of an IPv4 or IPv6 address text; false, and no call of
    // the callback, when the text is no address or the channel could not be made.
    bool ask(const std::string &address);
    std::size_t queriesInFlight() const { return inFlight; }
    // Waits up to timeoutMs for the channel's sockets or for wakeFd to become
    // readable, then lets c-ares handle what arrived and what timed out.
    void processEvents(int wakeFd, int timeoutMs);

private:
    struct Query;
    bool openChannel(const ReverseLookupSettings &settings);
    int millisecondsToNextAresTimeout(int limitMs) const;
    static void onHostEntry(void *query, int status, int timeouts, struct hostent *host);

    Answer answer;
    ares_channeldata *channel = nullptr;
    std::size_t inFlight = 0;
};
