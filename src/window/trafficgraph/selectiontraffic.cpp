/*
 * Bins the traffic of a small set of watched table rows for the graph's overlay. watch resets the
 * series and keeps the rows sorted and without repeats, for binary search. add counts frames until
 * replaceSeries installs a complete series from elsewhere. startOver gives a new time span and
 * drops every row.
 */
#include "window/selectiontraffic.h"

#include <algorithm>

SelectionTraffic::SelectionTraffic(TrafficSeries::Span span, size_t bins) : traffic(span, bins), bins(bins)
{
}

void SelectionTraffic::watch(std::vector<uint32_t> rows)
{
    traffic.clear();
    complete = false;
    // Above 64 rows nothing is kept, so watches is false for every row and watching reports
    // TooManyRows.
    tooMany = rows.size() > maxRows;
    watched.clear();
    if (tooMany)
        return;
    watched = std::move(rows);
    std::sort(watched.begin(), watched.end());
    // unique after sort drops repeated rows. For example, {9, 3, 9} becomes {3, 9}.
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
}

void SelectionTraffic::add(uint32_t row, int64_t timeUs, uint64_t bytes)
{
    // Once complete, the replaced series already holds these frames, so counting them again would
    // double them.
    if (!complete && watches(row))
        traffic.add(timeUs, bytes, TrafficDirection::Other);
}

bool SelectionTraffic::watches(uint32_t row) const
{
    return !watched.empty() && std::binary_search(watched.begin(), watched.end(), row);
}

void SelectionTraffic::replaceSeries(const TrafficSeries &binned)
{
    traffic = binned;
    complete = true;
}

void SelectionTraffic::startOver(TrafficSeries::Span span)
{
    traffic = TrafficSeries(span, bins);
    // watch({}) also clears complete and tooMany, and empties the rows.
    watch({});
}

SelectionTraffic::Watching SelectionTraffic::watching() const
{
    if (tooMany)
        return Watching::TooManyRows;
    return watched.empty() ? Watching::Nothing : Watching::Rows;
}
