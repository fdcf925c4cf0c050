#pragma once

#include <cstdint>
#include <string>

// Sizes and rates with SI prefixes for reading at a glance: three significant
// digits past 1,000 ("476 B", "1.50 kB", "37.7 MB", "12.3 kbit/s"). Exact
// figures belong in tooltips and copies.
std::string siBytes(uint64_t bytes);
std::string siBitRate(double bitsPerSecond);
