/*
 * Adds each frame's bytes to a bin chosen by its whole second. add floors the time to a second,
 * and binAt picks the bin by the series' span: Recent rolls a ring of one-second bins forward,
 * while Whole keeps bins in order from the first second and widens them by merging pairs. start,
 * count, firstSecond and widthSeconds are shared by both paths and reset together by clear.
 */
#include "conversations/trafficseries.h"

#include <algorithm>
#include <cstddef>

namespace {

int64_t secondOf(int64_t timeUs)
{
    const int64_t second = timeUs / 1000000;
    // Floors rather than truncating, so a time before zero still falls in the second that contains
    // it: -1500000 gives -1 by division, and then -2.
    return timeUs < 0 && second * 1000000 != timeUs ? second - 1 : second;
}

} // namespace

TrafficSeries::TrafficSeries(Span span, size_t capacity) : bins(capacity < 2 ? 2 : capacity), span(span)
{
}

void TrafficSeries::clear()
{
    std::fill(bins.begin(), bins.end(), Bin{});
    start = 0;
    count = 0;
    firstSecond = 0;
    widthSeconds = 1;
}

const TrafficSeries::Bin& TrafficSeries::bin(size_t index) const
{
    // Index 0 is the oldest bin; Whole never moves start from 0, so for it this is plain
    // bins[index].
    return bins[(start + index) % bins.size()];
}

void TrafficSeries::add(int64_t timeUs, uint64_t bytes, TrafficDirection direction)
{
    Bin& bin = binAt(secondOf(timeUs));
    switch (direction) {
    case TrafficDirection::In: bin.in += bytes; break;
    case TrafficDirection::Out: bin.out += bytes; break;
    case TrafficDirection::Other: bin.other += bytes; break;
    }
}

TrafficSeries::Bin& TrafficSeries::binAt(int64_t second)
{
    // The first frame fixes the series' first second, whatever the span.
    if (count == 0) {
        firstSecond = second;
        count = 1;
        return bins[start];
    }
    return span == Span::Recent ? recentBin(second) : wholeBin(second);
}

// A frame older than the kept seconds lands in the oldest bin, so that its
// bytes are never lost from the graph's sums; a later second pushes the oldest
// bins out.
TrafficSeries::Bin& TrafficSeries::recentBin(int64_t second)
{
    const int64_t capacity = int64_t(bins.size());
    if (second < firstSecond)
        return bins[start];
    const int64_t last = firstSecond + int64_t(count) - 1;
    if (second > last) {
        const int64_t newBins = second - last;
        // A gap of the whole capacity or more leaves no kept bin to roll, so every bin is cleared
        // at once and the new second becomes the last.
        if (newBins >= capacity) {
            std::fill(bins.begin(), bins.end(), Bin{});
            start = 0;
            count = bins.size();
            firstSecond = second - capacity + 1;
            return bins[bins.size() - 1];
        }
        // With capacity 4, count 4 and firstSecond 10, second 15 adds 2 bins: each drops the
        // oldest, firstSecond ends at 12, and the frame lands in ring slot 3.
        for (int64_t i = 1; i <= newBins; ++i) {
            if (int64_t(count) < capacity) {
                bins[(start + count) % bins.size()] = Bin{};
                ++count;
            } else {
                bins[start] = Bin{};
                start = (start + 1) % bins.size();
                ++firstSecond;
            }
        }
    }
    return bins[(start + size_t(second - firstSecond)) % bins.size()];
}

// A frame before the first one (a file not in time order) lands in the first bin.
TrafficSeries::Bin& TrafficSeries::wholeBin(int64_t second)
{
    if (second < firstSecond)
        return bins[0];
    // With capacity 4 and width 1 from second 0, second 9 widens twice, to width 4, and lands in
    // bin 2.
    while ((second - firstSecond) / widthSeconds >= int64_t(bins.size()))
        widen();
    const size_t index = size_t((second - firstSecond) / widthSeconds);
    // Bins skipped over stay zero but are counted, so binCount runs to the latest bin used.
    if (index >= count)
        count = index + 1;
    return bins[index];
}

void TrafficSeries::widen()
{
    // Pairs merge into bin i, and an odd last bin stands alone: count 5 becomes 3.
    const size_t halved = (count + 1) / 2;
    for (size_t i = 0; i < halved; ++i) {
        Bin merged = bins[2 * i];
        if (2 * i + 1 < count) {
            merged.in += bins[2 * i + 1].in;
            merged.out += bins[2 * i + 1].out;
            merged.other += bins[2 * i + 1].other;
        }
        bins[i] = merged;
    }
    // The emptied bins are zeroed so later adds start from nothing.
    std::fill(bins.begin() + std::ptrdiff_t(halved), bins.end(), Bin{});
    count = halved;
    widthSeconds *= 2;
}
