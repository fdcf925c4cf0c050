/*
 * Turns the search box's text into either an address block or a lower-cased needle. The text is
 * trimmed of blanks first, and a block is tried before text. Text matching folds only ASCII
 * letters.
 */
#include "display/searchquery.h"

#include <algorithm>

namespace {

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // " ab\t" gives first 1 and last 2, so the length is 2 and the result is "ab".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

SearchQuery::SearchQuery(std::string_view text)
{
    text = trimmed(text);
    block = AddressBlock::parse(text);
    // A parsed block leaves the needle empty, yet isEmpty stays false.
    if (block)
        return;
    needle.reserve(text.size());
    for (const char c : text)
        needle.push_back(lowered(c));
}

bool SearchQuery::matchesAddress(bool ipv6, const uint8_t* bytes) const
{
    return block && block->contains(ipv6, bytes);
}

// Names and texts here are ASCII or UTF-8: case is folded for ASCII letters,
// other bytes match as they are.
bool SearchQuery::matchesText(std::string_view text) const
{
    // An address block never matches text, and an empty needle matches every text.
    if (block || needle.empty())
        return !block;
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return lowered(a) == b; });
    return found != text.end();
}
