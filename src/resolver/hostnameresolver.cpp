/*
 * Turns addresses into host names on a thread of its own. request() queues an address with a
 * deadline and wakes the thread through an eventfd. serve() loops, handing requests to a
 * ReverseLookup with at most maxQueriesInFlight queries out and holding the rest in arrival order.
 * An address settles with its lowercased name, or as itself when there is no name, the lookup
 * refuses it, or its deadline passes. The unsettled count, raised before queuing, lets
 * waitUntilAllSettled block until requests have settled, and onSettled runs after each pass that
 * settled something and once at shutdown.
 */
#include "resolver/hostnameresolver.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace {

// The longest sleep of the resolver's thread when no deadline is near.
constexpr int idleWaitMilliseconds = 1000;

bool isIpv4Broadcast(const std::string &address)
{
    static const std::string suffix = ".255";
    return address.size() >= suffix.size()
        && address.compare(address.size() - suffix.size(), suffix.size(), suffix) == 0
        && address.find(':') == std::string::npos;
}

// tolower gets the char as unsigned char, since a negative char value would be undefined input.
std::string toLower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

HostNameResolver::HostNameResolver(SettledNames &names, std::function<void()> onSettled,
                                   ReverseLookupSettings settings)
    : names(names), onSettled(std::move(onSettled)), settings(std::move(settings)),
      wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Started in the body, after the initializer list has set names, onSettled, settings and
    // wakeFd, which serve() uses at once.
    thread = std::thread(&HostNameResolver::serve, this);
}

HostNameResolver::~HostNameResolver()
{
    // Set before the wake, so the loop sees it when processEvents returns.
    stopping = true;
    wake();
    thread.join();
    if (wakeFd >= 0)
        close(wakeFd);
}

void HostNameResolver::request(const std::string &address)
{
    {
        // Counted before the resolver's thread can see it, and so settle it.
        std::lock_guard<std::mutex> guard(unsettledMutex);
        ++unsettled;
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> guard(requestMutex);
        wasEmpty = requests.empty();
        // The deadline is fixed here, at clock() plus bound, so time spent waiting for a free
        // query slot counts against it.
        requests.push_back({address, settings.clock() + settings.bound});
    }
    // Only a push into an empty list wakes the thread; takeRequests empties the list, so the next
    // push wakes it again.
    if (wasEmpty)
        wake();
}

void HostNameResolver::waitUntilAllSettled(const std::atomic_bool &stop)
{
    std::unique_lock<std::mutex> lock(unsettledMutex);
    // The 100 ms timeout lets a raised stop end the wait even if no settle notifies.
    while (unsettled > 0 && !stop)
        allSettled.wait_for(lock, std::chrono::milliseconds(100));
}

void HostNameResolver::wake()
{
    const uint64_t one = 1;
    while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HostNameResolver::serve()
{
    ReverseLookup lookup(settings, [this](const std::string &address, const std::string &name) {
        settle(address, name.empty() ? address : toLower(name));
    });
    while (!stopping) {
        // Returns when the eventfd is readable, a lookup event arrives, or the nearest deadline
        // comes.
        lookup.processEvents(wakeFd, millisecondsToNextDeadline());
        takeRequests(lookup);
        settleExpired();
        startWaitingQueries(lookup);
        if (settledSome) {
            settledSome = false;
            onSettled();
        }
    }
    settleEverythingAsItself();
    onSettled();
    // The lookup goes last: its queries end without a name, after everything settled.
}

void HostNameResolver::takeRequests(ReverseLookup &lookup)
{
    uint64_t count;
    // Clears the eventfd counter so the next processEvents does not return at once; an empty
    // counter gives EAGAIN, which ends the loop.
    while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<Asked> taken;
    {
        std::lock_guard<std::mutex> guard(requestMutex);
        taken.swap(requests);
    }
    for (Asked &asked : taken) {
        if (isIpv4Broadcast(asked.address))
            settle(asked.address, asked.address);
        else if (lookup.queriesInFlight() < maxQueriesInFlight && waiting.empty()) {
            if (lookup.ask(asked.address))
                onTheWire.push_back(std::move(asked));
            else
                settle(asked.address, asked.address);
        } else {
            waiting.push_back(std::move(asked));
        }
    }
}

// An answer that comes after its address settled here is ignored: the first
// text stays.
void HostNameResolver::settleExpired()
{
    const Clock::time_point now = settings.clock();
    for (std::deque<Asked> *queue : {&onTheWire, &waiting}) {
        // Stops at the first entry not yet due, so it relies on each queue holding its deadlines
        // in order.
        while (!queue->empty() && queue->front().deadline <= now) {
            settle(queue->front().address, queue->front().address);
            queue->pop_front();
        }
    }
}

void HostNameResolver::startWaitingQueries(ReverseLookup &lookup)
{
    while (!waiting.empty() && lookup.queriesInFlight() < maxQueriesInFlight) {
        Asked asked = std::move(waiting.front());
        waiting.pop_front();
        if (lookup.ask(asked.address))
            onTheWire.push_back(std::move(asked));
        else
            settle(asked.address, asked.address);
    }
}

void HostNameResolver::settleEverythingAsItself()
{
    {
        std::lock_guard<std::mutex> guard(requestMutex);
        for (const Asked &asked : requests)
            settle(asked.address, asked.address);
        requests.clear();
    }
    for (std::deque<Asked> *queue : {&onTheWire, &waiting}) {
        for (const Asked &asked : *queue)
            settle(asked.address, asked.address);
        queue->clear();
    }
}

void HostNameResolver::settle(const std::string &address, const std::string &name)
{
    // False means the address had already settled; the count is then left as it is.
    if (!names.settle(address, name))
        return;
    settledSome = true;
    std::lock_guard<std::mutex> guard(unsettledMutex);
    if (--unsettled == 0)
        allSettled.notify_all();
}

int HostNameResolver::millisecondsToNextDeadline() const
{
    Clock::time_point next = Clock::time_point::max();
    for (const std::deque<Asked> *queue : {&onTheWire, &waiting})
        if (!queue->empty())
            next = std::min(next, queue->front().deadline);
    if (next == Clock::time_point::max())
        return idleWaitMilliseconds;
    // A deadline 2.3 ms away gives 3 ms; the clamp makes a passed deadline poll at once and a far
    // one still wake within a second.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - settings.clock()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, idleWaitMilliseconds));
}
