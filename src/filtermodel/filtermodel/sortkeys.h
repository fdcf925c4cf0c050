#pragma once

#include "filtermodel/sortvaluesource.h"

#include <QtGlobal>

#include <vector>

// The order MySortFilterProxyModel sorts a column's cells in, with every
// row's value read once per sort into a small key, so that the comparisons of
// a sort of a million rows read a compact array instead of asking the model
// for two values, and the collator for two texts, each time.
//
// Numbers compare as numbers, two addresses of one family by value, other
// texts with the collator (QString::localeAwareCompare), equal texts never
// less. A number and a text compare as the cells' display values would: with
// the number on the left the text counts as the whole number it reads (else
// 0), with the text on the left the number counts as its decimal text. The
// keys hold a text's place among the column's texts in the collator's order,
// which gives the same answers as the collator for every pair of cells.
//
// Where these rules order the column's cells as numbers on a line (no mix of
// numbers and texts, nor of addresses and other texts), a comparison reads
// one number per row: the cell's number, its text's rank, its IPv4 address,
// or its place among the column's IPv6 addresses.
//
// A row changed or added since the column was read is read again for each
// comparison it takes part in.
class SortKeys
{
public:
    // Reads the column of rows 0 to rowCount - 1.
    void read(const SortValueSource &source, int column, int rowCount);
    // The column read; -1 when none is.
    int column() const;
    void clear();
    // The rows' values may have changed since they were read.
    void markChanged(int first, int last);
    bool hasChangedRows() const;

    // Whether the left row's cell sorts before the right row's.
    bool lessThan(int left, int right) const;

private:
    enum class Kind : char { Number, Text, V4, V6 };

    struct Key
    {
        quint64 high = 0; // an address's first half; a text: the whole number it reads (else 0)
        quint64 low = 0;  // an address's second half; a number
        int rank = 0;     // a text's place, or that of a number's decimal text
        Kind kind = Kind::Number;
        bool keptText = false; // while the rank holds the model's key of the text

        qint64 number() const { return static_cast<qint64>(low); }
        qint64 textAsNumber() const { return kind == Kind::Text ? static_cast<qint64>(high) : 0; }
    };

    class Ranking;

    // What kinds of cell a column holds.
    struct Kinds
    {
        int numbers = 0;
        int texts = 0;
        bool v4 = false;
        bool v6 = false;
    };

    static bool keyLessThan(const Key &left, const Key &right);
    static Key keyOf(const SortValueSource::Value &value);
    static bool ranksTexts(const Kinds &kinds, int count);
    static bool ordersAsALine(const Kinds &kinds, int count);
    bool covers(int row) const;
    // Reads the cells of count rows, the i-th from rowAt(i), into keys[i].
    template <typename RowAt>
    Kinds readRows(int count, RowAt rowAt);
    void putOnALine(const Kinds &kinds);
    void placeAddresses();

    const SortValueSource *source = nullptr;
    int readColumn = -1;
    std::vector<Key> keys;   // by row, unless the line is known
    std::vector<qint64> line; // by row: equal for cells that sort as equal
    std::vector<bool> changed;
    bool changedRows = false;
};
