#pragma once

#include "resolver/reverselookup.h"
#include "resolver/settlednames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Turns address texts into the text to show, for one capture run, on a thread
// of its own so that the capture never waits for a name server. Each address
// asked about settles in the shared SettledNames exactly once: as its
// lower-cased host name, or as itself when no name came within the bound
// (counted from when it was asked), when it ends in ".255" (an IPv4
// broadcast), when it is no address, or when the resolver is destroyed first.
// At most maxQueriesInFlight queries are on the wire; the rest wait in the
// order they were asked, their bound running.
class HostNameResolver
{
public:
    static constexpr std::size_t maxQueriesInFlight = 256;

    // onSettled runs on the resolver's thread after one or more addresses
    // settled, at most once per wake-up; also once from the destructor.
    HostNameResolver(SettledNames &names, std::function<void()> onSettled,
                     ReverseLookupSettings settings = {});
    // Cancels every look-up: what has not settled settles as itself.
    ~HostNameResolver();

    HostNameResolver(const HostNameResolver &) = delete;
    HostNameResolver &operator=(const HostNameResolver &) = delete;

    // Asks for address to be settled; never waits for the network. Ask once
    // per address: the caller keeps track of what it has asked.
    void request(const std::string &address);
    // Returns once every address asked about has settled, by its answer or
    // its bound, or once stop is set, which it notices within a tenth of a
    // second.
    void waitUntilAllSettled(const std::atomic_bool &stop);

private:
    using Clock = std::chrono::steady_clock;
    struct Asked
    {
        std::string address;
        Clock::time_point deadline;
    };

    void serve();
    void takeRequests(ReverseLookup &lookup);
    void settleExpired();
    void startWaitingQueries(ReverseLookup &lookup);
    void settleEverythingAsItself();
    void settle(const std::string &address, const std::string &name);
    int millisecondsToNextDeadline() const;
    void wake();

    SettledNames &names;
    std::function<void()> onSettled;
    ReverseLookupSettings settings;
    int wakeFd = -1;
    std::atomic_bool stopping{false};

    std::mutex requestMutex;
    std::vector<Asked> requests; // from request() to the resolver's thread

    std::mutex unsettledMutex;
    std::size_t unsettled = 0; // asked, not yet settled
    std::condition_variable allSettled;

    // The resolver's thread only.
    std::deque<Asked> waiting;   // not yet on the wire, in the order asked
    std::deque<Asked> onTheWire; // in the order asked, so deadlines ascend
    bool settledSome = false;

    std::thread thread;
};
