#include "resolver/reverselookup.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace {

// The longest single wait for socket activity: short, so that a stop request
// ends a waiting look-up well within 100 ms.
constexpr int waitStepMilliseconds = 25;

constexpr std::size_t maxHostNameLength = 253;
constexpr std::size_t maxLabelLength = 63;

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
    if (length == 0 || length > maxLabelLength || text[begin] == '-' || text[end - 1] == '-')
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                       text.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return isLabelByte(static_cast<unsigned char>(c)); });
}

bool parseIpv4(const std::string &address, in_addr &ipv4)
{
    return address.find('\0') == std::string::npos
        && inet_pton(AF_INET, address.c_str(), &ipv4) == 1;
}

int millisecondsToNextAresTimeout(ares_channel channel)
{
    timeval limit{0, waitStepMilliseconds * 1000};
    timeval next{};
    const timeval *wait = ares_timeout(channel, &limit, &next);
    return static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
}

} // namespace

bool isValidHostName(const std::string &text)
{
    if (text.empty() || text.size() > maxHostNameLength)
        return false;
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

ReverseLookup::ReverseLookup(const ReverseLookupSettings &settings,
                             const std::atomic_bool *stopRequested)
    : settings(settings), stopRequested(stopRequested)
{
}

ReverseLookup::~ReverseLookup()
{
    // Runs any query still pending to its end with ARES_EDESTRUCTION, so its
    // answer is never used.
    if (channel)
        ares_destroy(channel);
}

bool ReverseLookup::resolveAddress(const std::string &address, std::string &name)
{
    const std::time_t deadline = std::time(nullptr) + settings.bound.count();
    hostName.clear();

    in_addr ipv4{};
    if (parseIpv4(address, ipv4) && openChannel()) {
        pending = true;
        ares_gethostbyaddr(channel, &ipv4, sizeof ipv4, AF_INET, &ReverseLookup::onHostEntry, this);
        waitForAnswer(deadline);
    }
    // Only a valid name is ever stored, and only by an answer that came in time.
    name = hostName;
    return !name.empty();
}

bool ReverseLookup::openChannel()
{
    initialiseLibraryOnce();
    // "f" is the hosts file, "b" the DNS servers, asked in that order.
    std::string lookups = settings.consultHostsFile ? "fb" : "b";
    ares_options options{};
    options.lookups = lookups.data();
    if (ares_init_options(&channel, &options, ARES_OPT_LOOKUPS) != ARES_SUCCESS) {
        channel = nullptr;
        return false;
    }
    return settings.servers.empty()
        || ares_set_servers_ports_csv(channel, settings.servers.c_str()) == ARES_SUCCESS;
}

void ReverseLookup::waitForAnswer(std::time_t deadline)
{
    while (pending && !shouldGiveUp(deadline))
        processSocketEvents();
}

bool ReverseLookup::shouldGiveUp(std::time_t deadline) const
{
    return (stopRequested && stopRequested->load()) || std::time(nullptr) > deadline;
}

void ReverseLookup::processSocketEvents()
{
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd watched[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        const short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0)
                                                | (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
        if (events)
            watched[count++] = pollfd{sockets[i], events, 0};
    }

    if (poll(watched, count, millisecondsToNextAresTimeout(channel)) <= 0) {
        // Nothing arrived: let c-ares retry or fail queries whose time is up.
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        const short ready = watched[i].revents;
        ares_process_fd(channel,
                        (ready & (POLLIN | POLLERR | POLLHUP)) ? watched[i].fd : ARES_SOCKET_BAD,
                        (ready & POLLOUT) ? watched[i].fd : ARES_SOCKET_BAD);
    }
}

void ReverseLookup::onHostEntry(void *self, int status, int, struct hostent *host)
{
    auto *lookup = static_cast<ReverseLookup *>(self);
    lookup->pending = false;
    if (status == ARES_SUCCESS && host && host->h_name && isValidHostName(host->h_name))
        lookup->hostName = host->h_name;
}
