/*
 * Runs many reverse DNS look-ups on one c-ares channel and vets each name that comes back before
 * anyone may show it. ask parses the address text and hands its bytes to c-ares, with a heap Query
 * as the callback's argument. processEvents polls the channel's sockets and the caller's wake
 * descriptor, then lets c-ares read answers and expire tries. onHostEntry frees the Query, counts
 * it out of inFlight and passes the address with a vetted name, or "", to the Answer. The c-ares
 * library is initialised once per process, before the first channel opens.
 */
#include "resolver/reverselookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

constexpr std::size_t maxHostNameLength = 253;
constexpr std::size_t maxLabelLength = 63;
// c-ares retries after 1, 2 and 4 more seconds, so an unanswered query ends
// soon after the bound and stops counting against the queries in flight.
constexpr int firstTryMilliseconds = 1000;
constexpr int tries = 3;

// call_once keeps ares_library_init to a single run even when channels are opened from several
// threads.
void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

bool isLabelByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '-' || c == '_';
}

bool isValidLabel(const std::string &text, std::size_t begin, std::size_t end)
{
    const std::size_t length = end - begin;
    // An empty label is refused, so "a..b", ".a" and a trailing dot as in "a." all fail.
    if (length == 0 || length > maxLabelLength || text[begin] == '-' || text[end - 1] == '-')
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                       text.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return isLabelByte(static_cast<unsigned char>(c)); });
}

bool hasValidLabels(const std::string &text)
{
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = text.find('.', begin);
        const std::size_t end = dot == std::string::npos ? text.size() : dot;
        if (!isValidLabel(text, begin, end))
            return false;
        if (dot == std::string::npos)
            return true;
        begin = dot + 1;
    }
}

bool isDigitsAndDots(const std::string &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The C library reads many texts as addresses besides dotted decimal:
// inet_aton takes octal and hex parts and fewer than four of them
// ("0x0a.0x4e.0x00.0x01", "10.1", "0xa"). Shown as a name, such a text would
// pose as the host it parses to.
bool parsesAsAddress(const std::string &text)
{
    in_addr ipv4{};
    in6_addr ipv6{};
    return inet_aton(text.c_str(), &ipv4) != 0 || inet_pton(AF_INET, text.c_str(), &ipv4) == 1
        || inet_pton(AF_INET6, text.c_str(), &ipv6) == 1;
}

} // namespace

bool isValidHostName(const std::string &text)
{
    // The cheap checks run first, so parsesAsAddress only sees texts already made of valid labels.
    return !text.empty() && text.size() <= maxHostNameLength && hasValidLabels(text)
        && !isDigitsAndDots(text) && !parsesAsAddress(text);
}

// Carries what the callback needs: the owner whose count it lowers, and the address text exactly
// as asked, which is what the Answer reports.
struct ReverseLookup::Query
{
    ReverseLookup *lookup;
    std::string address;
};

ReverseLookup::ReverseLookup(const ReverseLookupSettings &settings, Answer answer)
    : answer(std::move(answer))
{
    // openChannel may fail after ares_init_options has made a channel, when the server list is
    // refused. Destroying that channel leaves channel null, so ask then refuses every address.
    if (!openChannel(settings) && channel) {
        ares_destroy(channel);
        channel = nullptr;
    }
}

ReverseLookup::~ReverseLookup()
{
    // Ends every query still in flight with ARES_EDESTRUCTION.
    if (channel)
        ares_destroy(channel);
}

bool ReverseLookup::openChannel(const ReverseLookupSettings &settings)
{
    initialiseLibraryOnce();
    // "f" is the hosts file, "b" the DNS servers, asked in that order.
    std::string lookups = settings.consultHostsFile ? "fb" : "b";
    ares_options options{};
    // options.lookups points into the local string, which outlives the ares_init_options call that
    // reads it.
    options.lookups = lookups.data();
    options.timeout = firstTryMilliseconds;
    options.tries = tries;
    if (ares_init_options(&channel, &options, ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES)
        != ARES_SUCCESS) {
        channel = nullptr;
        return false;
    }
    // An empty server list keeps the system's configuration. A list that c-ares rejects fails the
    // whole channel.
    return settings.servers.empty()
        || ares_set_servers_ports_csv(channel, settings.servers.c_str()) == ARES_SUCCESS;
}

bool ReverseLookup::ask(const std::string &address)
{
    if (!channel || address.find('\0') != std::string::npos)
        return false;
    in_addr ipv4{};
    in6_addr ipv6{};
    const void *bytes = nullptr;
    int length = 0;
    int family = AF_UNSPEC;
    if (inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
        bytes = &ipv4;
        length = sizeof ipv4;
        family = AF_INET;
    } else if (inet_pton(AF_INET6, address.c_str(), &ipv6) == 1) {
        bytes = &ipv6;
        length = sizeof ipv6;
        family = AF_INET6;
    } else {
        return false;
    }
    // Counted before the call, because a callback that runs inside it lowers inFlight; with a
    // count of zero it would otherwise wrap below zero.
    ++inFlight;
    // The callback may run before this call returns (a hosts file hit).
    ares_gethostbyaddr(channel, bytes, length, family, &ReverseLookup::onHostEntry,
                       new Query{this, address});
    return true;
}

int ReverseLookup::millisecondsToNextAresTimeout(int limitMs) const
{
    // Example: a limit of 1500 ms becomes 1 s and 500000 µs.
    timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    timeval next{};
    // ares_timeout returns limit, or next when a c-ares timeout falls sooner.
    const timeval *wait = ares_timeout(channel, &limit, &next);
    // Microseconds are rounded up, so 400 µs gives 1 ms rather than 0, and poll does not wake
    // before c-ares is due and spin.
    return static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
}

void ReverseLookup::processEvents(int wakeFd, int timeoutMs)
{
    pollfd watched[ARES_GETSOCK_MAXNUM + 1];
    // Slot 0 holds the wake descriptor, so another thread can cut the wait short. Only the slots
    // after it hold c-ares sockets.
    watched[0] = pollfd{wakeFd, POLLIN, 0};
    nfds_t count = 1;
    if (channel) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0)
                                                    | (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
            if (events)
                watched[count++] = pollfd{sockets[i], events, 0};
        }
        // Without a channel, poll waits only on the wake descriptor, for the whole timeoutMs.
        timeoutMs = millisecondsToNextAresTimeout(timeoutMs);
    }

    // A failed poll, EINTR among the causes, processes nothing; the next call picks up the same
    // sockets and timeouts.
    if (poll(watched, count, timeoutMs) < 0 || !channel)
        return;
    bool handled = false;
    for (nfds_t i = 1; i < count; ++i) {
        const short events = watched[i].revents;
        if (!events)
            continue;
        ares_process_fd(channel,
                        (events & (POLLIN | POLLERR | POLLHUP)) ? watched[i].fd : ARES_SOCKET_BAD,
                        (events & POLLOUT) ? watched[i].fd : ARES_SOCKET_BAD);
        handled = true;
    }
    // With no socket ready, c-ares still retries or fails queries whose time is up.
    if (!handled)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

void ReverseLookup::onHostEntry(void *query, int status, int, struct hostent *host)
{
    // Taking ownership first frees the Query on every path.
    const std::unique_ptr<Query> ended(static_cast<Query *>(query));
    ReverseLookup &lookup = *ended->lookup;
    // Lowered before the Answer runs, so queriesInFlight seen from inside the Answer already
    // leaves out this query.
    --lookup.inFlight;
    // Every failure, including ARES_EDESTRUCTION from the destructor, and every name that
    // isValidHostName refuses reach the Answer as "".
    const bool named = status == ARES_SUCCESS && host && host->h_name && isValidHostName(host->h_name);
    lookup.answer(ended->address, named ? std::string(host->h_name) : std::string());
}
