#pragma once

#include "conversations/trafficseries.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The traffic of the rows the user selected, for the graph's overlay: their
// bytes per second as their frames merge, from the moment they were selected.
// The rows watched are few, so that checking a frame against them costs the
// same whatever the table holds; a larger selection is watched not at all.
class SelectionTraffic
{
public:
    static constexpr size_t maxRows = 64;
    enum class Watching : uint8_t { Nothing, Rows, TooManyRows };

    SelectionTraffic(TrafficSeries::Span span, size_t bins);

    // Forgets what was binned and watches these table rows from now on.
    void watch(std::vector<uint32_t> rows);
    // Counts the frame when it merged into a watched row.
    void add(uint32_t row, int64_t timeUs, uint64_t bytes);
    // The watched rows' whole traffic, binned elsewhere (a file read again):
    // it holds what merges from now on already.
    void replaceSeries(const TrafficSeries &binned);
    // A new table: its rows are not the ones watched; nothing is watched.
    void startOver(TrafficSeries::Span span);

    Watching watching() const;
    const TrafficSeries &series() const { return traffic; }
    const std::vector<uint32_t> &rows() const { return watched; }

private:
    bool watches(uint32_t row) const;

    TrafficSeries traffic;
    size_t bins;
    std::vector<uint32_t> watched; // sorted
    bool tooMany = false;
    bool complete = false;
};
