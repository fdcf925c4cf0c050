#pragma once

#include <QStringView>

// A source model that answers MySortFilterProxyModel's port filter from its
// own indexes: a port scan leaves cells of tens of thousands of ports, and the
// filter must not read them whole for every row it looks at.
class PortListSource
{
public:
    virtual ~PortListSource() = default;
    // Whether the row's port cells list a port from first to last.
    virtual bool listsPortIn(int row, int first, int last) const = 0;
    // Whether one of the row's port cells holds the text as one of its
    // comma-separated parts, exactly.
    virtual bool listsText(int row, QStringView text) const = 0;

protected:
    PortListSource() = default;
    PortListSource(const PortListSource &) = default;
    PortListSource &operator=(const PortListSource &) = default;
};
