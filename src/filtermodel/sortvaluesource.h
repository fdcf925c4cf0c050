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
    };

    virtual ~SortValueSource() = default;
    // What data(index(row, column)) shows, for a row the model has announced.
    // A text is pointed at rather than copied: copying a shared string is an
    // atomic count on both sides of every comparison.
    virtual void sortValue(int row, int column, Value &value) const = 0;

protected:
    SortValueSource() = default;
    SortValueSource(const SortValueSource &) = default;
    SortValueSource &operator=(const SortValueSource &) = default;
};
