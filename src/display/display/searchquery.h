#pragma once

#include "display/addressblock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the search box asks for: an address block ("10.0.0.0/8", "fe80::/10"),
// matched against a row's addresses, or a piece of text, matched without
// regard to case against the texts a row shows (addresses, names, ports,
// services, programs). An empty query matches every row.
class SearchQuery
{
public:
    SearchQuery() = default;
    explicit SearchQuery(std::string_view text);

    bool isEmpty() const { return !block && needle.empty(); }
    bool isAddressBlock() const { return block.has_value(); }
    bool matchesAddress(bool ipv6, const uint8_t* bytes) const;
    // For a text query; always false for an address block.
    bool matchesText(std::string_view text) const;

private:
    std::optional<AddressBlock> block;
    std::string needle; // lower case
};
