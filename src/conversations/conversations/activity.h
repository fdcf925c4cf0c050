#pragma once

#include <cstdint>
#include <limits>

// Frames and their bytes on the wire.
struct TrafficCount
{
    uint64_t packets = 0;
    uint64_t bytes = 0;

    void add(uint64_t wireLength)
    {
        ++packets;
        bytes += wireLength;
    }
};

// The bytes of a row's latest three seconds, for its rate over the two whole
// seconds before a given one. A frame dated before the latest second (times
// may step back) adds to the latest second.
class RateWindow
{
public:
    void add(int64_t second, uint64_t bytes);
    // Bits per second over the two whole seconds before the given one.
    uint64_t bitsPerSecondBefore(int64_t second) const;
    int64_t latestSecond() const { return latest; }

private:
    static int slotOf(int64_t second);

    int64_t latest = std::numeric_limits<int64_t>::min() / 2;
    uint64_t bytesPerSecond[3] = {};
};

// When a row was first and last seen (microseconds since the epoch) and how
// busy it is. First seen is the time of the frame that opened the row, last
// seen the latest time of any of its frames.
struct Activity
{
    int64_t firstSeenUs = 0;
    int64_t lastSeenUs = 0;
    RateWindow rate;

    explicit Activity(int64_t openedUs) : firstSeenUs(openedUs), lastSeenUs(openedUs) {}
    void add(int64_t timeUs, uint64_t bytes);
    int64_t durationUs() const { return lastSeenUs - firstSeenUs; }
};

// Seconds since the epoch of a time in microseconds, rounded down.
int64_t secondOf(int64_t timeUs);
