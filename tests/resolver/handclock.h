#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// A steady clock that stands still until a test moves it; any thread may read
// it. reader() is what a settings struct's clock takes.
class HandClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const { return start + std::chrono::milliseconds(elapsedMs.load()); }
    void advance(std::chrono::milliseconds by) { elapsedMs += by.count(); }
    std::function<TimePoint()> reader() const
    {
        return [this] { return now(); };
    }

private:
    const TimePoint start = std::chrono::steady_clock::now();
    std::atomic<long long> elapsedMs{0};
};
