#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TrafficDirection : uint8_t { In, Out, Other };

// Bytes on the wire per time bin, in to this machine, out of it, and between
// other hosts (a promiscuous capture), for a graph. Adding a frame is a few
// additions whatever the traffic; the series never holds more than its
// capacity of bins.
//
// Recent keeps one-second bins of the last `capacity` seconds (a live capture).
// Whole keeps the span from the first frame on (a file): when it outgrows the
// capacity, bins double in width.
class TrafficSeries
{
public:
    enum class Span : uint8_t { Recent, Whole };

    struct Bin
    {
        uint64_t in = 0;
        uint64_t out = 0;
        uint64_t other = 0;
        uint64_t total() const { return in + out + other; }
    };

    TrafficSeries(Span span, size_t capacity);

    void add(int64_t timeUs, uint64_t bytes, TrafficDirection direction);
    void clear();

    // Bins from the oldest on; bin i starts at firstBinUs() + i * binWidthUs().
    size_t binCount() const { return count; }
    const Bin& bin(size_t index) const;
    int64_t firstBinUs() const { return firstSecond * microsecondsPerSecond; }
    int64_t binWidthUs() const { return widthSeconds * microsecondsPerSecond; }

private:
    static constexpr int64_t microsecondsPerSecond = 1000000;

    Bin& binAt(int64_t second);
    Bin& recentBin(int64_t second);
    Bin& wholeBin(int64_t second);
    void widen();

    std::vector<Bin> bins; // Recent: a ring from `start`; Whole: in order from 0
    Span span;
    size_t start = 0;
    size_t count = 0;
    int64_t firstSecond = 0; // of the oldest bin
    int64_t widthSeconds = 1;
};
