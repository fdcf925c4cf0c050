/*
 * Keeps a row's latest time and a three-slot ring of bytes per second, where second modulo 3 picks
 * the slot.
 */
#include "conversations/activity.h"

#include <algorithm>

void RateWindow::add(int64_t second, uint64_t bytes)
{
    // Clears slots for seconds newer than latest, at most three: with latest 10 and second 14,
    // seconds 12 to 14 are cleared. An older second falls through to latest.
    for (int64_t cleared = std::max(latest + 1, second - 2); cleared <= second; ++cleared)
        bytesPerSecond[slotOf(cleared)] = 0;
    latest = std::max(latest, second);
    bytesPerSecond[slotOf(latest)] += bytes;
}

uint64_t RateWindow::bitsPerSecondBefore(int64_t second) const
{
    uint64_t bytes = 0;
    // Only seconds still held by the ring count; the sum is taken over two seconds.
    for (int64_t counted = second - 2; counted < second; ++counted) {
        if (counted <= latest && counted > latest - 3)
            bytes += bytesPerSecond[slotOf(counted)];
    }
    return bytes * 8 / 2;
}

int RateWindow::slotOf(int64_t second)
{
    // Adding 3 keeps negative seconds in 0 to 2.
    return static_cast<int>((second % 3 + 3) % 3);
}

void Activity::add(int64_t timeUs, uint64_t bytes)
{
    lastSeenUs = std::max(lastSeenUs, timeUs);
    rate.add(secondOf(timeUs), bytes);
}

int64_t secondOf(int64_t timeUs)
{
    constexpr int64_t microsecondsPerSecond = 1000000;
    const int64_t second = timeUs / microsecondsPerSecond;
    // Rounds toward minus infinity: -1 µs falls in second -1, not 0.
    return timeUs % microsecondsPerSecond < 0 ? second - 1 : second;
}
