#include "attribution/attributor.h"

#include "attribution/flowresolver.h"

#include <memory>

namespace {

Attributor::Resolve systemResolver()
{
    auto resolver = std::make_shared<FlowResolver>();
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
    pending.reserve(settings.queueBound + 1);
    answers.reserve(settings.cacheBound + 1);
    thread = std::thread(&Attributor::serve, this);
}

Attributor::~Attributor()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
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

void Attributor::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        const FlowKey key = queue.front();
        queue.pop_front();
        lock.unlock();
        const Attribution attribution = resolve(key);
        lock.lock();
        remember(key, attribution);
        pending.erase(key);
        lock.unlock();
        answer(key, attribution);
        lock.lock();
    }
}

void Attributor::remember(const FlowKey &key, const Attribution &attribution)
{
    answers.emplace(key, attribution);
    answerOrder.push_back(key);
    while (answerOrder.size() > settings.cacheBound) {
        answers.erase(answerOrder.front());
        answerOrder.pop_front();
    }
}
