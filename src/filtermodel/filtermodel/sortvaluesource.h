#pragma once

#include <QString>
#include <QtGlobal>

// A source model that hands MySortFilterProxyModel the values it sorts by
// without a QVariant per cell: with dynamic sorting the proxy compares cells
// some million times per second under flood, and building, converting and
// destroying two QVariants per comparison was most of that cost.
class SortValueSource
{
public:
    // An address read from a cell's text, so that addresses of one family sort
    // by value (10.0.0.2 before 10.0.0.10).
    struct AddressValue
    {
        enum class Family : char { None, V4, V6 };
        Family family = Family::None;
        quint64 high = 0;
        quint64 low = 0;
    };

    // Filled in place, never copied: text may point at ownText.
    struct Value
    {
        Value() = default;
        Value(const Value &) = delete;
        Value &operator=(const Value &) = delete;

        bool isNumber = false;
        qlonglong number = 0;
        const QString *text = nullptr; // when not a number; the model's own where it keeps one
        QString ownText;
        AddressValue address; // beside text, when the cell holds an address
        // Cells of one column with the same key (not -1) hold the same text:
        // a sort then ranks it once, and may leave the others' text unread.
        // Keys are small numbers: a sort keeps a slot for each up to the largest.
        int textKey = -1;
        // Set by the caller; when false, a cell with a textKey may leave text unset.
        bool textWanted = true;
    };

    virtual ~SortValueSource() = default;
    // What the cell at (row, column) sorts by, for a row the model has
    // announced: its number, or the text data() shows for it.
    // A text is pointed at rather than copied: copying a shared string is an
    // atomic count on both sides of every comparison.
    virtual void sortValue(int row, int column, Value &value) const = 0;

protected:
    SortValueSource() = default;
    SortValueSource(const SortValueSource &) = default;
    SortValueSource &operator=(const SortValueSource &) = default;
};
