#pragma once

#include "window/viewtablemodel.h"

// The Flows view: one row per flow of the tables' FlowTable.
class FlowTableModel : public ViewTableModel
{
    Q_OBJECT

public:
    FlowTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs,
                   QObject* parent = nullptr);

    bool listsPortIn(int row, int first, int last) const override;
    unsigned protocolsOf(int row) const override;
    QString hostAddress(int row) const override;
    // The row's second address (B) as text, never its name.
    QString peerAddress(int row) const;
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
