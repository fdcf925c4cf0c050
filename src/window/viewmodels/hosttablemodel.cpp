/*
 * Supplies the host table's side of ViewTableModel. Each host row carries one address. Port and
 * protocol questions go to the host filters, keyed by that address, because a host has no ports of
 * its own, only those of the flows it takes part in. Program labels are also looked up by address,
 * and the capture filter is built from the address text.
 */
#include "window/hosttablemodel.h"

#include "conversations/tabletext.h"
#include "display/capturefilter.h"

HostTableModel::HostTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs,
                             QObject* parent)
    : ViewTableModel(tables, labels, programs, HostColumn::Count, parent)
{
}

bool HostTableModel::listsPortIn(int row, int first, int last) const
{
    // The port range passes straight through. Whether the host matches is decided by the host
    // filters from the flows recorded for it.
    return tables.hostFilters().listsPortIn(tables.hosts().row(size_t(row)).address, first, last);
}

unsigned HostTableModel::protocolsOf(int row) const
{
    return tables.hostFilters().protocolClasses(tables.hosts().row(size_t(row)).address);
}

Cell HostTableModel::cellAt(int row, int column, int64_t nowSecond) const
{
    return hostCell(tables.hosts().row(size_t(row)), column, nowSecond);
}

const char* HostTableModel::header(int column) const
{
    return hostHeader(column);
}

const Activity& HostTableModel::activityOf(int row) const
{
    return tables.hosts().row(size_t(row)).activity;
}

void HostTableModel::takeTableChanges(TableChanges& changes)
{
    tables.hosts().takeChanges(changes);
}

int HostTableModel::rateColumn() const
{
    return HostColumn::Rate;
}

bool HostTableModel::isSizeColumn(int column) const
{
    return column == HostColumn::BytesSent || column == HostColumn::BytesReceived;
}

int HostTableModel::programColumn() const
{
    return HostColumn::Program;
}

const ProgramLabel* HostTableModel::programOf(int row) const
{
    // Unlike flows, host programs are keyed by address rather than by row number.
    return programs.ofHost(tables.hosts().row(size_t(row)).address);
}

QString HostTableModel::hostAddress(int row) const
{
    return QString::fromStdString(addressText(tables.addresses(), tables.hosts().row(size_t(row)).address));
}

QString HostTableModel::captureFilter(int row) const
{
    // The address goes through hostAddress, and so through its text form.
    return QString::fromStdString(hostCaptureFilter(hostAddress(row).toStdString()));
}
