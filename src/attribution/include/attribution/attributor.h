#pragma once

#include "attribution/attribution.h"
#include "attribution/flowkey.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct AttributorSettings
{
    // Flows waiting for attribution; more are dropped and counted.
    std::size_t queueBound = 1024;
    // Attributions kept; the oldest go first.
    std::size_t cacheBound = 65536;
    // A flow whose socket was found but no process holding it is resolved
    // once more this much later, before it is answered: the process may have
    // opened the socket just after the index last read it, or started just
    // after its last listing: longer than the index's listing interval, and
    // short enough for a program that lives a few tens of milliseconds.
    std::chrono::milliseconds retryDelay{15};
    // Flows waiting for that second look; past it the first answer stands,
    // and is counted.
    std::size_t retryBound = 256;
    // Look-ups begun within one second; flows past them are answered as
    // unattributed without one and counted as dropped, so that a spray of new
    // flows costs a bounded share of a core (a look-up takes 5 to 60 us).
    std::size_t lookupsPerSecond = 20000;
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// Attributes each flow once, on a thread of its own, so whoever asks never
// waits: request() queues a flow, the answer goes to the callback and into a
// cache that find() reads. An answer that names only a socket's owner waits
// for a second look (see AttributorSettings::retryDelay). Flows are keyed by canonicalFlowKey, so either
// direction of a flow names the same one. Past the queue's bound flows are
// dropped and counted; a dropped flow may be asked for again.
class Attributor
{
public:
    using Resolve = std::function<Attribution(const FlowKey &)>;
    // Runs on the attributor's thread, with the canonical key, after find()
    // knows the answer.
    using Answer = std::function<void(const FlowKey &, const Attribution &)>;

    // Resolves with a FlowResolver over the system's /proc.
    explicit Attributor(Answer answer, AttributorSettings settings = {});
    Attributor(Resolve resolve, Answer answer, AttributorSettings settings = {});
    // Waits for the flow being resolved, if any; queued flows are left unanswered.
    ~Attributor();
    Attributor(const Attributor &) = delete;
    Attributor &operator=(const Attributor &) = delete;

    // False when the flow was dropped because the queue is full.
    bool request(const FlowKey &key);
    // The flow's attribution once made.
    std::optional<Attribution> find(const FlowKey &key) const;
    // Flows dropped with the queue full or past the look-ups of a second.
    uint64_t dropped() const { return droppedCount; }
    // Flows resolved a second time, and those past the bound answered after one look.
    uint64_t retried() const { return retriedCount; }
    uint64_t notRetried() const { return notRetriedCount; }

private:
    struct Retry
    {
        FlowKey key;
        std::chrono::steady_clock::time_point due;
        Attribution first;
    };

    void serve();
    void waitForWork(std::unique_lock<std::mutex> &lock);
    bool retryIsDue() const;
    bool takeLookup();
    void resolveQueued(std::unique_lock<std::mutex> &lock);
    void resolveAgain(std::unique_lock<std::mutex> &lock);
    void finish(std::unique_lock<std::mutex> &lock, const FlowKey &key, const Attribution &attribution);
    void remember(const FlowKey &key, const Attribution &attribution);

    Resolve resolve;
    Answer answer;
    AttributorSettings settings;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::deque<FlowKey> queue;
    std::deque<Retry> retries; // due first, as they all wait alike
    std::unordered_set<FlowKey, FlowKeyHash> pending; // queued, being resolved or waiting to be again
    std::unordered_map<FlowKey, Attribution, FlowKeyHash> answers;
    std::deque<FlowKey> answerOrder; // oldest first
    std::chrono::steady_clock::time_point budgetStart{};
    std::size_t lookupsSinceBudgetStart = 0;
    std::atomic<uint64_t> droppedCount{0};
    std::atomic<uint64_t> retriedCount{0};
    std::atomic<uint64_t> notRetriedCount{0};

    std::thread thread;
};
