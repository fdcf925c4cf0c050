/*
 * Finds the programs behind flows on a thread of its own. request queues the key as
 * canonicalFlowKey gives it; serve waits, then either resolves a queued key or retries a due one,
 * calling resolve without holding the lock; finish stores the answer in a bounded oldest-first
 * cache before calling answer. A result naming only owners is retried once after retryDelay.
 * Requests past queueBound, and lookups past the per-second budget, count as dropped.
 */
#include "attribution/attributor.h"

#include "attribution/flowresolver.h"

#include <memory>

namespace {

Attributor::Resolve systemResolver()
{
    auto resolver = std::make_shared<FlowResolver>();
    // The resolver lives in a shared_ptr, so every copy of the returned function uses the same
    // one.
    return [resolver](const FlowKey &key) { return resolver->resolve(key); };
}

} // namespace

Attributor::Attributor(Answer answer, AttributorSettings settings)
    : Attributor(systemResolver(), std::move(answer), settings)
{
}

Attributor::Attributor(Resolve resolve, Answer answer, AttributorSettings settings)
    : resolve(std::move(resolve)), answer(std::move(answer)), settings(settings)
{
    // Sized once, so that no request waits for a table to grow.
    pending.reserve(settings.queueBound + settings.retryBound + 1);
    // One more than cacheBound, because remember inserts before it trims.
    answers.reserve(settings.cacheBound + 1);
    thread = std::thread(&Attributor::serve, this);
}

Attributor::~Attributor()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Set under the lock so that serve, checking its ready condition, cannot miss the stop.
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

bool Attributor::request(const FlowKey &asked)
{
    const FlowKey key = canonicalFlowKey(asked);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A key already answered or already in flight returns true without queueing again; true
        // means an answer exists or is coming.
        if (answers.count(key) != 0 || pending.count(key) != 0)
            return true;
        if (queue.size() >= settings.queueBound) {
            ++droppedCount;
            return false;
        }
        queue.push_back(key);
        pending.insert(key);
    }
    wake.notify_one();
    return true;
}

std::optional<Attribution> Attributor::find(const FlowKey &key) const
{
    std::lock_guard<std::mutex> guard(mutex);
    const auto known = answers.find(canonicalFlowKey(key));
    if (known == answers.end())
        return std::nullopt;
    return known->second;
}

namespace {

bool namesOnlyOwners(const Attribution &attribution)
{
    return attribution.programs.empty() && !attribution.owners.empty();
}

// The second look wins when it names a program, or when the first found nothing.
Attribution better(const Attribution &first, Attribution second)
{
    // If the first look named only owners and the second found nothing, the first is kept; if the
    // second names a program, it wins.
    return second.programs.empty() && !first.empty() ? first : second;
}

} // namespace

void Attributor::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        waitForWork(lock);
        if (stopping)
            return;
        if (retryIsDue())
            resolveAgain(lock);
        else
            resolveQueued(lock);
    }
}

void Attributor::waitForWork(std::unique_lock<std::mutex> &lock)
{
    const auto ready = [this] { return stopping || !queue.empty() || retryIsDue(); };
    while (!ready()) {
        // Retries are appended with now plus a fixed delay, so the front one is always due first,
        // and waiting on it is enough.
        if (retries.empty())
            wake.wait(lock);
        else
            wake.wait_until(lock, retries.front().due);
    }
}

bool Attributor::retryIsDue() const
{
    return !retries.empty() && retries.front().due <= std::chrono::steady_clock::now();
}

bool Attributor::takeLookup()
{
    const auto now = settings.clock();
    // The budget runs in one-second windows on settings.clock; with lookupsPerSecond at 100, the
    // 101st lookup in a window is refused.
    if (now - budgetStart >= std::chrono::seconds(1)) {
        budgetStart = now;
        lookupsSinceBudgetStart = 0;
    }
    if (lookupsSinceBudgetStart >= settings.lookupsPerSecond)
        return false;
    ++lookupsSinceBudgetStart;
    return true;
}

void Attributor::resolveQueued(std::unique_lock<std::mutex> &lock)
{
    const FlowKey key = queue.front();
    queue.pop_front();
    if (!takeLookup()) {
        ++droppedCount;
        // A refused lookup is cached as an empty Attribution, so asking for that key again returns
        // true and is not looked up until the cache drops it.
        finish(lock, key, Attribution{});
        return;
    }
    // The lock is released during resolve so that request and find are not held up by a slow
    // lookup.
    lock.unlock();
    const Attribution attribution = resolve(key);
    lock.lock();
    if (namesOnlyOwners(attribution)) {
        if (retries.size() < settings.retryBound) {
            // The key stays in pending while it waits, so a new request for it is not queued
            // twice.
            retries.push_back({key, std::chrono::steady_clock::now() + settings.retryDelay, attribution});
            return;
        }
        ++notRetriedCount;
    }
    finish(lock, key, attribution);
}

void Attributor::resolveAgain(std::unique_lock<std::mutex> &lock)
{
    Retry retry = std::move(retries.front());
    retries.pop_front();
    lock.unlock();
    Attribution attribution = better(retry.first, resolve(retry.key));
    lock.lock();
    ++retriedCount;
    finish(lock, retry.key, attribution);
}

// Known to find() before the callback hears of it.
void Attributor::finish(std::unique_lock<std::mutex> &lock, const FlowKey &key, const Attribution &attribution)
{
    // Stored and taken off pending before the lock is released, so find already sees the answer
    // while answer runs.
    remember(key, attribution);
    pending.erase(key);
    lock.unlock();
    answer(key, attribution);
    lock.lock();
}

void Attributor::remember(const FlowKey &key, const Attribution &attribution)
{
    answers.emplace(key, attribution);
    answerOrder.push_back(key);
    // Evicts the oldest answers first, until at most cacheBound remain.
    while (answerOrder.size() > settings.cacheBound) {
        answers.erase(answerOrder.front());
        answerOrder.pop_front();
    }
}
