/*
 * Formats byte counts and bit rates with SI prefixes through withPrefix. It divides by 1000 until
 * the value falls below 999.5, then picks the decimals that keep three significant digits.
 */
#include "display/units.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// value is at least 1 unit of the prefix; 999.5 and up rounds into the next one.
std::string withPrefix(double value, const char* unit)
{
    static const char* const prefixes[] = {"", "k", "M", "G", "T", "P", "E"};
    size_t prefix = 0;
    while (value >= 999.5 && prefix + 1 < std::size(prefixes)) {
        value /= 1000;
        ++prefix;
    }
    char text[32];
    // For example, 1500 becomes 1.5 and shows "1.50 kB", while 37,700,000 shows "37.7 MB".
    if (prefix == 0)
        std::snprintf(text, sizeof text, "%.0f %s", value, unit);
    else
        std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s%s" : value < 99.95 ? "%.1f %s%s" : "%.0f %s%s",
                      value, prefixes[prefix], unit);
    return text;
}

} // namespace

std::string siBytes(uint64_t bytes)
{
    return withPrefix(double(bytes), "B");
}

std::string siBitRate(double bitsPerSecond)
{
    // NaN, infinities and negative rates show as 0 bit/s.
    if (!std::isfinite(bitsPerSecond) || bitsPerSecond < 0)
        bitsPerSecond = 0;
    return withPrefix(bitsPerSecond, "bit/s");
}
