#pragma once

#include "window/viewtablemodel.h"

// The Hosts view: one row per address of the tables' HostTable. A host
// passes the protocol switches while it carried traffic of a protocol shown,
// and the port filter while it takes part in a flow of a port listed.
class HostTableModel : public ViewTableModel
{
    Q_OBJECT

public:
    HostTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs,
                   QObject* parent = nullptr);

    bool listsPortIn(int row, int first, int last) const override;
    unsigned protocolsOf(int row) const override;
    QString hostAddress(int row) const override;
    QString captureFilter(int row) const override;

protected:
    Cell cellAt(int row, int column, int64_t nowSecond) const override;
    const char* header(int column) const override;
    const Activity& activityOf(int row) const override;
    void takeTableChanges(TableChanges& changes) override;
    int rateColumn() const override;
    bool isSizeColumn(int column) const override;
    int programColumn() const override;
    const ProgramLabel* programOf(int row) const override;
};
