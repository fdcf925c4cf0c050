#pragma once

class RowSearch;

// A source model that answers MySortFilterProxyModel's search from its rows'
// numbers: an address block or a port compares as numbers, and only a text
// asks for the texts of a row's addresses.
class SearchSource
{
public:
    virtual ~SearchSource() = default;
    // Whether the row shows what the search asks for; never asked of an empty search.
    virtual bool rowMatches(int row, const RowSearch& search) const = 0;

protected:
    SearchSource() = default;
    SearchSource(const SearchSource &) = default;
    SearchSource &operator=(const SearchSource &) = default;
};
