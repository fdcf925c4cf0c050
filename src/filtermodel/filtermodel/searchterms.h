#pragma once

#include "filtermodel/rowsearch.h"

#include <QString>

#include <vector>

class SearchSource;
class ServiceNames;

// The search box's text as terms parted by white space, a row being shown
// when it matches every one. A term in double quotes keeps its blanks ("Web
// Content" finds a program of that name); a quote left open runs to the end of
// the text. Each term is a RowSearch of its own, made once for every row.
class SearchTerms
{
public:
    SearchTerms() = default;
    // Without services, no port matches by its name.
    SearchTerms(const QString& text, const ServiceNames* services);

    // True of every row when there are no terms.
    bool rowMatches(const SearchSource& source, int row) const;
    // Whether there are terms and each is an address block: a row's answer
    // then stays as long as its addresses.
    bool onlyAddressBlocks() const;

private:
    static std::vector<QString> split(const QString& text);

    std::vector<RowSearch> terms;
};
