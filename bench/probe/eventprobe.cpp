/*
 * Measures main-thread latency by posting StampEvents from its own thread every 10 ms and
 * recording in event() how long each one waited since it was created. The thread runs run() from
 * the constructor until finish() sets stopping under the mutex. printWaits summarises waitsMs
 * through percentile().
 */
#include "eventprobe.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using SteadyClock = std::chrono::steady_clock;

const QEvent::Type stampType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct StampEvent : QEvent
{
    StampEvent() : QEvent(stampType) { }
    SteadyClock::time_point posted = SteadyClock::now();
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 5 values a fraction of 0.5 picks index 2 and 0.99 picks index 4; the min keeps a
    // fraction of 1.0 inside the vector.
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

} // namespace

EventProbe::EventProbe(std::function<void()> sampler) : sampler(std::move(sampler)), thread(&EventProbe::run, this) { }

EventProbe::~EventProbe()
{
    finish();
}

void EventProbe::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stopped.notify_all();
    // After a join the thread is no longer joinable, so the destructor's second call only sets the
    // flag again.
    if (thread.joinable())
        thread.join();
}

bool EventProbe::event(QEvent *event)
{
    if (event->type() != stampType)
        return QObject::event(event);
    const auto posted = static_cast<StampEvent *>(event)->posted;
    waitsMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count());
    if (onEvent)
        onEvent();
    return true;
}

void EventProbe::run()
{
    const auto start = SteadyClock::now();
    std::unique_lock<std::mutex> lock(mutex);
    for (int tick = 0; !stopping; ++tick) {
        QCoreApplication::postEvent(this, new StampEvent);
        if (tick % 10 == 0 && sampler)
            sampler();
        // Each wake-up is fixed from start, so a slow post or sampler call does not shift the 10
        // ms grid; the sampler runs with the mutex held, so finish() cannot return while it runs.
        stopped.wait_until(lock, start + std::chrono::milliseconds(10 * (tick + 1)), [this] { return stopping; });
    }
}

void printWaits(const std::vector<double> &waitsMs)
{
    std::printf("posted event wait on the main thread (%zu events): median %.2f ms, 99th percentile "
                "%.2f ms, worst %.2f ms\n",
                waitsMs.size(), percentile(waitsMs, 0.5), percentile(waitsMs, 0.99),
                waitsMs.empty() ? 0.0 : *std::max_element(waitsMs.begin(), waitsMs.end()));
}
