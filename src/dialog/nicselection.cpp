#include "dialog/nicselection.h"

#include "engine/netmon.h"

#include <QIcon>

namespace {

enum Column { InterfaceColumn, IdColumn, IpAddressColumn, MacAddressColumn, ColumnCount };

QString toQString(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QIcon adapterIcon(bool active)
{
    return QIcon(active ? QStringLiteral(":/qtlynxet/nic_active_16.png")
                        : QStringLiteral(":/qtlynxet/nic_inactive_16.png"));
}

} // namespace

NicSelection::NicSelection(QWidget *parent, const CaptureServices &services) : QDialog(parent)
{
    setupUi(this);
    adapters = services.makeEngine()->getAdapters();
    fillTable();
    connect(buttonOK, &QPushButton::clicked, this, &NicSelection::buttonOKPressed);
}

void NicSelection::fillTable()
{
    nicTable->setColumnCount(ColumnCount);
    nicTable->setRowCount(static_cast<int>(adapters.size()));
    nicTable->setHorizontalHeaderLabels(QStringLiteral("Interface,ID,IP Address,MAC Address").split(QLatin1Char(',')));
    nicTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    nicTable->setSelectionMode(QAbstractItemView::SingleSelection);

    int row = 0;
    for (const NetworkAdapter &adapter : adapters) {
        nicTable->setItem(row, InterfaceColumn,
                          new QTableWidgetItem(adapterIcon(adapter.active), toQString(adapter.description)));
        nicTable->setItem(row, IdColumn, new QTableWidgetItem(toQString(adapter.id)));
        nicTable->setItem(row, IpAddressColumn, new QTableWidgetItem(toQString(adapter.ipAddress)));
        nicTable->setItem(row, MacAddressColumn, new QTableWidgetItem(toQString(adapter.macAddress)));
        nicTable->resizeRowToContents(row);
        nicTable->resizeColumnsToContents();
        ++row;
    }
    nicTable->resizeRowsToContents();
}

void NicSelection::preselect(const QString &interfaceId, bool promiscuous)
{
    for (size_t row = 0; row < adapters.size(); ++row) {
        if (toQString(adapters[row].id) == interfaceId)
            nicTable->selectRow(static_cast<int>(row));
    }
    enablePromiscuousMode->setCheckState(promiscuous ? Qt::Checked : Qt::Unchecked);
}

QString NicSelection::getSelectedInterface() const
{
    return selectedInterface;
}

void NicSelection::buttonOKPressed()
{
    const int row = nicTable->currentRow();
    if (row >= 0)
        selectedInterface = nicTable->item(row, IdColumn)->text();
    accept();
}
