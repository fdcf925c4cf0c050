/*
 * Splits a search text into terms and keeps one RowSearch for each term that asks for something. A
 * row matches only when every kept term matches it, as the SearchSource judges each one.
 */
#include "filtermodel/searchterms.h"

#include "filtermodel/searchsource.h"

#include <algorithm>

SearchTerms::SearchTerms(const QString& text, const ServiceNames* services)
{
    for (const QString& term : split(text)) {
        RowSearch search(term, services);
        // Quotes around blanks alone ask for nothing.
        if (!search.isEmpty())
            terms.push_back(std::move(search));
    }
}

std::vector<QString> SearchTerms::split(const QString& text)
{
    std::vector<QString> parts;
    QString part;
    bool quoted = false;
    // A double quote toggles quoting and is dropped; a blank outside quotes ends a term. For
    // example, a "b c"d gives "a" and "b cd". An unclosed quote runs to the end of the text.
    for (const QChar c : text) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c.isSpace() && !quoted) {
            if (!part.isEmpty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty())
        parts.push_back(part);
    return parts;
}

bool SearchTerms::rowMatches(const SearchSource& source, int row) const
{
    // With no terms, all_of is true, so every row matches.
    return std::all_of(terms.begin(), terms.end(),
                       [&source, row](const RowSearch& term) { return source.rowMatches(row, term); });
}

bool SearchTerms::onlyAddressBlocks() const
{
    // The emptiness check makes a search without terms false here.
    return !terms.empty()
        && std::all_of(terms.begin(), terms.end(), [](const RowSearch& term) { return term.isAddressBlock(); });
}
